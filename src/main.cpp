#include "shell/malloc_tuning.hpp"
#include "shell/paint_tuning.hpp"
#include "shell/run.hpp"

int main(int argc, char** argv)
{
    // Before the first thread starts, so that no thread has an arena of its own yet.
    lumetra::shell::tune_malloc();
    // Also before any thread: setenv races with a getenv elsewhere.
    lumetra::shell::tune_painting();
    return lumetra::shell::run(argc, argv);
}

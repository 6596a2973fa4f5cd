#include "shell/font_tuning.hpp"
#include "shell/malloc_tuning.hpp"
#include "shell/paint_tuning.hpp"
#include "shell/run.hpp"

int main(int argc, char** argv)
{
    // Before the first thread starts, so that no thread has an arena of its own yet.
    lumetra::shell::tune_malloc();
    // Also before any thread: setenv races with a getenv elsewhere.
    lumetra::shell::tune_painting();
    // Before the first thread too, and before the web process starts: it inherits the result.
    auto const font_check = lumetra::shell::tune_fonts();
    return lumetra::shell::run(argc, argv, font_check);
}

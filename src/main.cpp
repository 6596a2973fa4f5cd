#include "shell/run.hpp"

int main(int argc, char** argv)
{
    return lumetra::shell::run(argc, argv);
}

// A stand-in for a coding tool's running program. Tests copy it under a tool's name and start it;
// it says "ready" on standard output once its signal handling is set, then waits to be stopped.
//   --ignore-term   keep running when SIGTERM arrives
#include <csignal>
#include <cstring>

#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    // Never outlive the test that started it, even if that test crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::alarm(300);
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--ignore-term") == 0)
            std::signal(SIGTERM, SIG_IGN);
    }
    static char const ready[] = "ready\n";
    if (::write(STDOUT_FILENO, ready, sizeof ready - 1) < 0)
        return 1;
    for (;;)
        ::pause();
}

// Makes one fault on purpose, named by its argument, so that a test can see the test build's
// sanitizers stop it: "heap-overflow" (a write past an allocation), "use-after-free",
// "signed-overflow" (undefined behaviour) or "leak". Prints "survived" if the fault went unnoticed
// (a leak is only looked for once the program ends, after that line).
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The sizes and values come from the command line, so that the compiler cannot see the fault
// coming and warn about it, or fold it away.
int from(char const* text)
{
    return std::atoi(text);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: sanitizer_probe heap-overflow|use-after-free|signed-overflow|leak\n", stderr);
        return 2;
    }
    char const* const fault = argv[1];
    int const one = from(argc > 2 ? argv[2] : "1");
    if (std::strcmp(fault, "heap-overflow") == 0) {
        char* const bytes = new char[8 * one];
        bytes[8 * one] = 'x';
        std::printf("%c\n", bytes[8 * one]);
        delete[] bytes;
    } else if (std::strcmp(fault, "use-after-free") == 0) {
        int* const number = new int(one);
        // Kept where the compiler does not follow it, so that it neither warns nor drops the read.
        int* const volatile kept = number;
        delete number;
        std::printf("%d\n", *kept);
    } else if (std::strcmp(fault, "signed-overflow") == 0) {
        int const large = INT_MAX - 1 + one;
        std::printf("%d\n", large + one);
    } else if (std::strcmp(fault, "leak") == 0) {
        char* volatile bytes = new char[64 * one];
        bytes[0] = 'x';
        bytes = nullptr;
    } else {
        std::fprintf(stderr, "sanitizer_probe: unknown fault %s\n", fault);
        return 2;
    }
    std::puts("survived");
    return 0;
}

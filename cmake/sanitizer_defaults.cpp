// The sanitizers' settings for every program of the test build; ASAN_OPTIONS, UBSAN_OPTIONS and
// LSAN_OPTIONS in the environment are read after these and win.

extern "C" {

// Static objects that read another file's static objects before those are made are reported, not
// left to depend on the link order. Frames kept on the heap to catch a use of a returned function's
// locals (clang's runtime has that on by default, GCC's off) make every call allocate one: the crash
// tests, which start the commands hundreds of times, take 85 s instead of 61 s with it. It stays off,
// as GCC's runtime has it; ASAN_OPTIONS=detect_stack_use_after_return=1 turns it on for a run.
[[gnu::used, gnu::visibility("default")]] char const* __asan_default_options()
{
    return "check_initialization_order=1:strict_init_order=1:detect_leaks=1:detect_stack_use_after_return=0";
}

[[gnu::used, gnu::visibility("default")]] char const* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

// Leaks inside system libraries only, never in our own code: a leak from our code fails the test
// that made it. fontconfig loses a few hundred bytes while it parses the system's configuration
// files (the first FcConfigGetFilename does that); built without frame pointers, the library
// leaves only its own frame in the report, so it is named by its file.
[[gnu::used, gnu::visibility("default")]] char const* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
}

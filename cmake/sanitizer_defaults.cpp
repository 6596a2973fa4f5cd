// The sanitizers' settings for every program of the test build; ASAN_OPTIONS, UBSAN_OPTIONS and
// LSAN_OPTIONS in the environment are read after these and win.

extern "C" {

// Static objects that read another file's static objects before those are made are reported, not
// left to depend on the link order.
[[gnu::used, gnu::visibility("default")]] char const* __asan_default_options()
{
    return "check_initialization_order=1:strict_init_order=1:detect_leaks=1";
}

[[gnu::used, gnu::visibility("default")]] char const* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

// Leaks reported inside system libraries (caches they keep until the process ends) and never in our
// own code: a leak from our code fails the test that made it.
[[gnu::used, gnu::visibility("default")]] char const* __lsan_default_suppressions()
{
    return "";
}
}

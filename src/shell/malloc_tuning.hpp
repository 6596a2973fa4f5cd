#pragma once

#include <cstdlib>

#include <malloc.h>

namespace lumetra::shell {

// glibc gives every thread that allocates an arena of its own, up to eight per core, and keeps what
// an arena frees for that arena alone. The applies run on a wide blocking pool and each one lands
// on another thread, so a large model list left an arena's worth of freed memory behind on every
// worker and the process grew with each apply. With one arena the next apply reuses what the last
// one freed; the threads here allocate in bursts, one command at a time, so they do not queue on
// its lock (applies measured no slower). An explicit MALLOC_ARENA_MAX from the user still wins.
inline constexpr int MALLOC_ARENAS = 1;

inline void tune_malloc()
{
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr)
        ::mallopt(M_ARENA_MAX, MALLOC_ARENAS);
}

} // namespace lumetra::shell

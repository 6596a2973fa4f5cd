#pragma once

#include <cstdlib>

namespace lumetra::shell {

// WebKit paints the page through GL by default, which on a machine without a GPU is Mesa's
// llvmpipe: every kind of border, corner and text run it meets compiles shaders and keeps textures,
// about 45 MiB in the web process for the wizard's first step, against a few MiB when the same
// frames are painted on the CPU. The page is small and mostly still, so the CPU paints it as fast.
// Compositing stays as it is; only the painting moves. A value the user sets still wins.
inline constexpr char const* CPU_PAINTING_VARIABLE = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

inline void tune_painting()
{
    // The web process reads it from the environment it inherits from this one.
    ::setenv(CPU_PAINTING_VARIABLE, "1", 0);
}

} // namespace lumetra::shell

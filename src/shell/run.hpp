#pragma once

// The program's entry: obtains the application context on the start-up thread, opens the window
// and runs the event loop until the application ends. Returns the process exit code.
#include "shell/font_tuning.hpp"

namespace lumetra::shell {

// `font_check` is what the start's font tuning left to do once the window is up.
[[nodiscard]] int run(int argc, char** argv, FontCheck font_check);

} // namespace lumetra::shell

#pragma once

// The program's entry: obtains the application context on the start-up thread, opens the window
// and runs the event loop until the application ends. Returns the process exit code.
namespace lumetra::shell {

[[nodiscard]] int run(int argc, char** argv);

} // namespace lumetra::shell

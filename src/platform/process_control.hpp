#pragma once

#include <cstdint>

#include "result.hpp"

namespace lumetra::platform {

enum class StopSignal {
    Terminate, // SIGTERM: the program may clean up and end
    Kill, // SIGKILL: ends the program at once
};

// Sends the signal to one process; the failure names the pid and the system's reason.
[[nodiscard]] Result<void> send_stop_signal(std::uint32_t pid, StopSignal signal);

// Asks a desktop app to quit the way its platform asks apps to (an app's own quit request on macOS;
// here, where apps are ordinary processes, SIGTERM).
[[nodiscard]] Result<void> request_app_quit(std::uint32_t pid);

} // namespace lumetra::platform

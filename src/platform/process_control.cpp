#include "platform/process_control.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fmt/format.h>

namespace lumetra::platform {

Result<void> send_stop_signal(std::uint32_t pid, StopSignal signal)
{
    // pid 0 and values that wrap to negatives address process groups, never one process.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX))
        return fail(fmt::format("kill {}: not a single process id", pid));
    int const number = signal == StopSignal::Kill ? SIGKILL : SIGTERM;
    if (::kill(static_cast<pid_t>(pid), number) != 0) {
        int const error = errno;
        return fail(fmt::format("kill {}: {}", pid, std::strerror(error)));
    }
    return {};
}

} // namespace lumetra::platform

#include "platform/process_control.hpp"

namespace lumetra::platform {

// Desktop apps here are ordinary processes that end on SIGTERM, as they do when the session quits.
Result<void> request_app_quit(std::uint32_t pid)
{
    return send_stop_signal(pid, StopSignal::Terminate);
}

} // namespace lumetra::platform

#include "app/commands.hpp"

#include <fmt/format.h>

namespace lumetra::app::commands {

namespace {

    // A command whose work has not been built into this program yet says so instead of pretending.
    Answer unavailable(char const* name) { return fail(fmt::format("{} is not available in this build", name)); }

} // namespace

Answer detect_tools() { return unavailable("detect_tools"); }

Answer load_settings() { return unavailable("load_settings"); }

Answer load_saved_key() { return unavailable("load_saved_key"); }

Answer forget_saved_key() { return unavailable("forget_saved_key"); }

Answer restore_setup(std::string const&, std::string const&) { return unavailable("restore_setup"); }

Answer inspect_mcp_connection(std::string const&, std::string const&) { return unavailable("inspect_mcp_connection"); }

Answer apply_setup(SetupInput, std::string const&) { return unavailable("apply_setup"); }

Answer connect_mcp(McpConnectInput, std::string const&) { return unavailable("connect_mcp"); }

Answer verify_endpoint(std::string const&, std::string const&, std::string const&)
{
    return unavailable("verify_endpoint");
}

Answer inspect_running_processes(std::string const&) { return unavailable("inspect_running_processes"); }

Answer stop_running_processes(std::string const&, std::vector<RunningProcess> const&, bool)
{
    return unavailable("stop_running_processes");
}

} // namespace lumetra::app::commands

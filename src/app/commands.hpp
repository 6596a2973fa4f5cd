#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.hpp"
#include "store/inputs.hpp"
#include "store/tool.hpp"

// The bodies of the eleven commands, after their arguments have been read. Each answers with the
// JSON value that goes back to the page (keys in the record's field order) or with one failure text.
// `load_settings` runs on the caller's thread; every other body runs in a task on a worker of the
// async runtime, which awaits the network itself and hands child programs, the keychain and the
// settings lock to its blocking pool, so the window's thread never waits on any of them.
namespace lumetra::app::commands {

using Answer = Result<nlohmann::ordered_json>;

// Immediate.
[[nodiscard]] Answer load_settings();

// Tasks.
[[nodiscard]] Answer detect_tools();
[[nodiscard]] Answer load_saved_key();
[[nodiscard]] Answer forget_saved_key();
[[nodiscard]] Answer restore_setup(store::Tool tool, std::string const& locale);
[[nodiscard]] Answer refuse_restore(std::string refusal);
[[nodiscard]] Answer inspect_mcp_connection(std::string const& client, std::string const& endpoint);
[[nodiscard]] Answer apply_setup(store::SetupInput input, std::string const& locale);
[[nodiscard]] Answer connect_mcp(store::McpConnectInput input, std::string const& locale);
[[nodiscard]] Answer verify_endpoint(
    std::string const& endpoint, std::string const& api_key, std::string const& locale);
[[nodiscard]] Answer inspect_running_processes(store::Tool tool);
[[nodiscard]] Answer stop_running_processes(
    store::Tool tool, std::vector<store::RunningProcess> const& approved, bool force);

} // namespace lumetra::app::commands

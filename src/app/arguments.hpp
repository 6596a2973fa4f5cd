#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.hpp"
#include "store/inputs.hpp"

// Reading a command's arguments out of the page's argument object. The failure texts are what the
// page receives: "invalid args `{key}` for command `{command}`: {reason}", where the reason is
// either "command {command} missing required key {key}" or the JSON reader's message.
namespace lumetra::app {

// The records are the store's; the readers and the dispatcher name them as their own.
using store::McpConnectInput;
using store::ReceivedSetupInput;
using store::RunningProcess;

// The JSON reader for the command input records. Each accepts an object (unknown keys ignored) or
// an array of the values in field order, and fails with a message in the reader's own wording
// ("invalid type: string \"x\", expected a boolean", "missing field `tool`",
// "invalid length 3, expected struct SetupInput with 6 elements").
[[nodiscard]] Result<ReceivedSetupInput> read_setup_input(nlohmann::json const& value);
[[nodiscard]] Result<McpConnectInput> read_mcp_connect_input(nlohmann::json const& value);
[[nodiscard]] Result<RunningProcess> read_running_process(nlohmann::json const& value);

// One argument by key. Available for std::string, bool, ReceivedSetupInput, McpConnectInput and
// std::vector<RunningProcess>.
template <class T>
[[nodiscard]] Result<T> read_argument(nlohmann::json const& args, std::string_view command, std::string_view key);

} // namespace lumetra::app

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/tool.hpp"

namespace lumetra::store {

// Input of `apply_setup`, fields in declaration order (also the order of the array form). The page
// sends the tool as its id (`ReceivedSetupInput`); the command checks the other fields first and
// then turns the id into a `Tool`, so nothing past that point holds an id that names no tool.
template <class ToolField> struct BasicSetupInput {
    ToolField tool {};
    std::string endpoint;
    std::string api_key;
    std::string model;
    bool requires_openai_auth = false;
    std::vector<std::string> model_ids;
};

using SetupInput = BasicSetupInput<Tool>;
using ReceivedSetupInput = BasicSetupInput<std::string>;

// Input of `connect_mcp`.
struct McpConnectInput {
    std::string client;
    std::string endpoint;
    bool replace_existing = false;
};

// One running process of a tool, as the page shows it and sends it back for a stop.
struct RunningProcess {
    std::string program;
    std::string name;
    std::uint32_t pid = 0;
    std::uint64_t started_at = 0;
    std::string executable;
    bool is_app = false;

    bool operator==(RunningProcess const&) const = default;
};

} // namespace lumetra::store

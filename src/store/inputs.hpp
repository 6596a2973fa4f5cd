#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumetra::store {

// Input of `apply_setup`, fields in declaration order (also the order of the array form).
struct SetupInput {
    std::string tool;
    std::string endpoint;
    std::string api_key;
    std::string model;
    bool requires_openai_auth = false;
    std::vector<std::string> model_ids;
};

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

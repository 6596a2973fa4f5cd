#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.hpp"
#include "store/inputs.hpp"
#include "store/locale.hpp"

// Registering the service's MCP server, named "lumetra", with Claude Code or Codex, and telling
// whether such a registration exists. The tools' files are only ever read here: every change goes
// through the tool's own `mcp` subcommands. Nothing is remembered between calls.
//
// Early checks fail with upper-case codes ("MCP_INVALID_URL", ...) that the page turns into its
// own sentences; the registration itself fails with finished sentences in the user's language, and
// the command runner's codes never get past `connect_mcp_blocking`.
namespace lumetra::tools {

enum class McpClientKind { Claude, Codex };

// Exact, case-sensitive ids: "claude" and "codex"; anything else is MCP_UNSUPPORTED_CLIENT.
[[nodiscard]] Result<McpClientKind> parse_mcp_client(std::string_view client_id);
[[nodiscard]] std::string_view mcp_client_id(McpClientKind kind);
// "user" for Claude Code, "global" for Codex.
[[nodiscard]] std::string_view mcp_scope(McpClientKind kind);

// The registered URL form: white space trimmed, "https://" added when there is no "://", parsed by
// the WHATWG rules, and the path set to "/mcp". Fails with MCP_ENDPOINT_REQUIRED, MCP_INVALID_URL,
// MCP_INVALID_SCHEME, MCP_URL_CREDENTIALS_NOT_ALLOWED, MCP_URL_QUERY_NOT_ALLOWED or
// MCP_URL_PATH_NOT_ALLOWED, tested in this order.
[[nodiscard]] Result<std::string> normalize_mcp_url(std::string_view input);

struct McpConfigPaths {
    std::filesystem::path claude; // .claude.json in the home folder
    std::filesystem::path codex; // config.toml in CODEX_HOME, else in the home folder's .codex
};

// Computed afresh on every call; MCP_HOME_NOT_FOUND without a home folder. An empty CODEX_HOME
// counts as unset.
[[nodiscard]] Result<McpConfigPaths> mcp_config_paths();

// What one client's file says about the "lumetra" server.
struct McpEntryState {
    enum class Kind { Absent, Present, Unusable };
    Kind kind = Kind::Absent;
    std::string url; // Present only: the stored text exactly as found

    bool operator==(McpEntryState const&) const = default;
};

// Reads only the given client's file. A file that cannot even be looked at is absent; one that
// exists but is not UTF-8 text fails with MCP_CONFIG_READ_FAILED, broken TOML or JSON with
// MCP_CONFIG_PARSE_FAILED.
[[nodiscard]] Result<McpEntryState> read_mcp_entry(McpClientKind kind, McpConfigPaths const& paths);

// The registration's arguments, without the program.
[[nodiscard]] std::vector<std::string> mcp_add_args(McpClientKind kind, std::string_view url);
// Claude Code's removal of the old entry; Codex's entry is never removed.
[[nodiscard]] std::vector<std::string> claude_mcp_remove_args();

// A registration may wait for the user's browser sign-in, so the limit is generous.
inline constexpr std::chrono::seconds MCP_COMMAND_TIME_LIMIT { 600 };

// Runs the program with every stream null and waits at most `limit`; after that it is killed with
// SIGKILL and reaped. Fails with "MCP_COMMAND_START_FAILED:…", "MCP_COMMAND_WAIT_FAILED:…",
// "MCP_COMMAND_STOP_FAILED:…" (the system's reason after the colon), MCP_COMMAND_FAILED or
// MCP_COMMAND_TIMEOUT.
[[nodiscard]] Result<void> run_mcp_command(std::filesystem::path const& program,
    std::vector<std::string> const& arguments, std::chrono::seconds limit = MCP_COMMAND_TIME_LIMIT);

// The answer of `inspect_mcp_connection`.
struct McpConnectionStatus {
    std::string client;
    std::string normalized_url;
    bool installed = false;
    std::optional<std::string> existing_url; // for "same" and "different" only
    std::string state; // "absent", "same", "different" or "unsupported"
    std::string scope;

    bool operator==(McpConnectionStatus const&) const = default;
};

// The answer of `connect_mcp`.
struct McpConnectResult {
    std::string client;
    std::string url;
    std::string scope;
    std::string status; // "added", "replaced" or "alreadyConfigured"
    std::vector<std::string> notes;

    bool operator==(McpConnectResult const&) const = default;
};

// Looks and changes nothing: no program is run and nothing is saved. A missing client program is
// reported as `installed` false, not as a failure.
[[nodiscard]] Result<McpConnectionStatus> inspect_mcp_connection(std::string_view client_id, std::string_view endpoint);

// The whole registration, blocking for as long as the tool's program runs (up to three runs of at most
// `limit` each). After every success the client and the URL are stored in the saved settings; a
// failure to store them is a note in the answer, never a failure.
[[nodiscard]] Result<McpConnectResult> connect_mcp_blocking(
    store::McpConnectInput const& input, store::Language language, std::chrono::seconds limit = MCP_COMMAND_TIME_LIMIT);

// What the page is told when the background work of `connect_mcp` ends without an answer.
[[nodiscard]] std::string mcp_task_failed_message(store::Language language);

// The records as the page receives them, keys in field order.
[[nodiscard]] nlohmann::ordered_json mcp_connection_status_json(McpConnectionStatus const& status);
[[nodiscard]] nlohmann::ordered_json mcp_connect_result_json(McpConnectResult const& result);

} // namespace lumetra::tools

#include "tools/mcp_connection.hpp"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/toml/toml.hpp"
#include "formats/unicode.hpp"
#include "formats/url.hpp"
#include "platform/error_line.hpp"
#include "platform/fs.hpp"
#include "platform/home.hpp"
#include "platform/subprocess.hpp"
#include "store/settings.hpp"
#include "store/tool.hpp"
#include "tools/cli_location.hpp"

namespace lumetra::tools {

namespace {

constexpr std::string_view SERVER_NAME = "lumetra";

constexpr char const* UNSUPPORTED_CLIENT = "MCP_UNSUPPORTED_CLIENT";
constexpr char const* ENDPOINT_REQUIRED = "MCP_ENDPOINT_REQUIRED";
constexpr char const* INVALID_URL = "MCP_INVALID_URL";
constexpr char const* INVALID_SCHEME = "MCP_INVALID_SCHEME";
constexpr char const* CREDENTIALS_NOT_ALLOWED = "MCP_URL_CREDENTIALS_NOT_ALLOWED";
constexpr char const* QUERY_NOT_ALLOWED = "MCP_URL_QUERY_NOT_ALLOWED";
constexpr char const* PATH_NOT_ALLOWED = "MCP_URL_PATH_NOT_ALLOWED";
constexpr char const* HOME_NOT_FOUND = "MCP_HOME_NOT_FOUND";
constexpr char const* CONFIG_READ_FAILED = "MCP_CONFIG_READ_FAILED";
constexpr char const* CONFIG_PARSE_FAILED = "MCP_CONFIG_PARSE_FAILED";
constexpr std::string_view COMMAND_START_FAILED = "MCP_COMMAND_START_FAILED:";
constexpr std::string_view COMMAND_WAIT_FAILED = "MCP_COMMAND_WAIT_FAILED:";
constexpr std::string_view COMMAND_STOP_FAILED = "MCP_COMMAND_STOP_FAILED:";
constexpr char const* COMMAND_FAILED = "MCP_COMMAND_FAILED";
constexpr char const* COMMAND_TIMEOUT = "MCP_COMMAND_TIMEOUT";

constexpr store::Text NOT_INSTALLED { "The selected MCP client is not installed.",
    "선택한 MCP 클라이언트가 설치되어 있지 않습니다." };
constexpr store::Text UNSUPPORTED_FORMAT {
    "The existing lumetra MCP configuration has an unsupported format and was not replaced.",
    "기존 lumetra MCP 설정 형식을 확인할 수 없어 자동으로 교체하지 않았습니다."
};
constexpr store::Text CONFIRMATION_REQUIRED {
    "Confirmation is required to replace the existing lumetra MCP connection.",
    "기존 lumetra MCP 연결을 교체하려면 확인이 필요합니다."
};
constexpr store::Text REMOVE_FAILED { "Could not remove the existing Claude MCP connection.",
    "기존 Claude MCP 연결을 제거하지 못했습니다." };
constexpr store::Text RESTORED { "The new MCP connection failed, so the previous Claude connection was restored.",
    "새 MCP 연결에 실패해 기존 Claude 연결을 복원했습니다." };
constexpr store::Text BOTH_FAILED {
    "Both the new MCP connection and restoration of the previous Claude connection failed. Check the Claude MCP "
    "settings manually.",
    "새 MCP 연결과 기존 Claude 연결 복원에 모두 실패했습니다. Claude MCP 설정을 직접 확인해 주세요."
};
constexpr store::Text TIMED_OUT { "The MCP connection timed out. Complete browser authentication and try again.",
    "MCP 연결 시간이 초과되었습니다. 브라우저 인증을 완료한 뒤 다시 시도해 주세요." };
constexpr store::Text REGISTRATION_FAILED { "Could not complete the MCP registration command.",
    "MCP 등록 명령을 완료하지 못했습니다." };
constexpr store::Text NOT_SAVED { "The MCP connection was completed, but the entered values could not be saved.",
    "MCP 연결은 완료했지만 입력값을 저장하지 못했습니다." };
constexpr store::Text TASK_FAILED { "Could not complete the MCP connection task.",
    "MCP 연결 작업을 완료하지 못했습니다." };

std::string code_with_reason(std::string_view code, std::string const& reason)
{
    std::string text(code);
    text += reason;
    return text;
}

// The whole file as text; nothing when it cannot be read or is not UTF-8. Only regular files are
// read: a pipe or a device in the file's place would hold the caller (the main thread, for an
// inspection) forever.
std::optional<std::string> read_utf8_file(std::filesystem::path const& path)
{
    auto text = platform::read_file(platform::file_system(), path);
    if (!text || !unicode::is_valid_utf8(*text))
        return std::nullopt;
    return std::move(*text);
}

Result<McpEntryState> read_codex_entry(std::string_view text)
{
    auto document = toml::parse(text);
    if (!document)
        return fail(CONFIG_PARSE_FAILED);
    // Tables of every form (headers, dotted keys, inline) read alike here; arrays of tables do not
    // count as tables.
    auto const root = document->to_table();
    auto const* servers_value = root.find("mcp_servers");
    if (servers_value == nullptr)
        return McpEntryState {};
    auto const* servers = servers_value->as_table();
    if (servers == nullptr)
        return McpEntryState {};
    auto const* entry_value = servers->find(SERVER_NAME);
    if (entry_value == nullptr)
        return McpEntryState {};
    auto const* entry = entry_value->as_table();
    if (entry == nullptr)
        return McpEntryState { McpEntryState::Kind::Unusable, {} };
    auto const* url = entry->find("url");
    if (url == nullptr || url->as_string() == nullptr)
        return McpEntryState { McpEntryState::Kind::Unusable, {} };
    return McpEntryState { McpEntryState::Kind::Present, *url->as_string() };
}

Result<McpEntryState> read_claude_entry(std::string const& text)
{
    auto const root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded())
        return fail(CONFIG_PARSE_FAILED);
    if (!root.is_object() || root.empty())
        return McpEntryState {};
    auto const servers = root.find("mcpServers");
    if (servers == root.end() || !servers->is_object() || servers->empty())
        return McpEntryState {};
    auto const entry = servers->find(SERVER_NAME);
    if (entry == servers->end())
        return McpEntryState {};
    McpEntryState const unusable { McpEntryState::Kind::Unusable, {} };
    if (!entry->is_object() || entry->empty())
        return unusable;
    // Only a streamable HTTP entry carries a URL that means the same as the one registered here.
    auto const type = entry->find("type");
    if (type == entry->end() || !type->is_string() || type->get_ref<std::string const&>() != "http")
        return unusable;
    auto const url = entry->find("url");
    if (url == entry->end() || !url->is_string())
        return unusable;
    return McpEntryState { McpEntryState::Kind::Present, url->get<std::string>() };
}

// A stored URL is compared in its normalised form when it has one, else as it stands.
bool same_url(std::string const& stored, std::string const& normalized)
{
    auto stored_normalized = normalize_mcp_url(stored);
    return (stored_normalized ? *stored_normalized : stored) == normalized;
}

// Each client is the tool of the same id, whose program is found the usual way.
std::string_view tool_of(McpClientKind kind)
{
    return mcp_client_id(kind);
}

} // namespace

Result<McpClientKind> parse_mcp_client(std::string_view client_id)
{
    // The clients are the tools of the same ids that have an MCP command: Claude Code and Codex.
    auto const tool = store::tool_from_id(client_id);
    if (tool == store::Tool::Claude)
        return McpClientKind::Claude;
    if (tool == store::Tool::Codex)
        return McpClientKind::Codex;
    return fail(UNSUPPORTED_CLIENT);
}

std::string_view mcp_client_id(McpClientKind kind)
{
    return store::tool_id(kind == McpClientKind::Claude ? store::Tool::Claude : store::Tool::Codex);
}

std::string_view mcp_scope(McpClientKind kind)
{
    return kind == McpClientKind::Claude ? "user" : "global";
}

Result<std::string> normalize_mcp_url(std::string_view input)
{
    auto const trimmed = unicode::trim_white_space(input);
    if (trimmed.empty())
        return fail(ENDPOINT_REQUIRED);
    std::string text;
    if (trimmed.find("://") == std::string_view::npos)
        text = "https://";
    text += trimmed;

    auto parsed = url::parse(text);
    if (!parsed)
        return fail(INVALID_URL);
    // The scheme goes before the host, so "file:///x" is refused for its scheme.
    if (parsed->scheme() != "http" && parsed->scheme() != "https")
        return fail(INVALID_SCHEME);
    if (!parsed->host() || parsed->host()->empty())
        return fail(INVALID_URL);
    if (!parsed->username().empty() || !parsed->password().empty())
        return fail(CREDENTIALS_NOT_ALLOWED);
    // Even an empty "?" or "#" counts: the tools would register it as part of the address.
    if (parsed->query() || parsed->fragment())
        return fail(QUERY_NOT_ALLOWED);
    auto const path = parsed->path();
    if (path != "" && path != "/" && path != "/mcp" && path != "/mcp/")
        return fail(PATH_NOT_ALLOWED);
    parsed->set_path("/mcp");
    return parsed->href();
}

Result<McpConfigPaths> mcp_config_paths()
{
    auto const home = platform::home_dir();
    if (!home)
        return fail(HOME_NOT_FOUND);
    McpConfigPaths paths;
    paths.claude = *home / ".claude.json";
    char const* codex_home = std::getenv("CODEX_HOME");
    if (codex_home != nullptr && *codex_home != '\0')
        paths.codex = std::filesystem::path(codex_home) / "config.toml";
    else
        paths.codex = *home / ".codex" / "config.toml";
    return paths;
}

Result<McpEntryState> read_mcp_entry(McpClientKind kind, McpConfigPaths const& paths)
{
    auto const& path = kind == McpClientKind::Claude ? paths.claude : paths.codex;
    struct stat status { };
    // A file that cannot even be looked at (missing, or behind a folder that cannot be searched) means
    // nothing is registered as far as we can tell.
    if (::stat(path.c_str(), &status) != 0)
        return McpEntryState {};
    auto text = read_utf8_file(path);
    if (!text)
        return fail(CONFIG_READ_FAILED);
    return kind == McpClientKind::Claude ? read_claude_entry(*text) : read_codex_entry(*text);
}

std::vector<std::string> mcp_add_args(McpClientKind kind, std::string_view url)
{
    if (kind == McpClientKind::Claude)
        return { "mcp", "add", "--transport", "http", "--scope", "user", std::string(SERVER_NAME), std::string(url) };
    return { "mcp", "add", std::string(SERVER_NAME), "--url", std::string(url) };
}

std::vector<std::string> claude_mcp_remove_args()
{
    return { "mcp", "remove", "--scope", "user", "lumetra" };
}

Result<void> run_mcp_command(
    std::filesystem::path const& program, std::vector<std::string> const& arguments, std::chrono::seconds limit)
{
    // The tools' output is not ours to show, and a registration must never wait on our input.
    auto child = platform::Child::spawn(program, arguments, platform::SpawnOptions {});
    if (!child)
        return fail(code_with_reason(COMMAND_START_FAILED, child.error()));
    auto waited = child->wait_for(limit);
    if (!waited)
        return fail(code_with_reason(COMMAND_WAIT_FAILED, waited.error()));
    if (*waited)
        return (*waited)->success() ? Result<void> {} : fail(COMMAND_FAILED);
    auto reaped = child->kill_and_reap();
    if (!reaped)
        return fail(code_with_reason(COMMAND_STOP_FAILED, reaped.error()));
    return fail(COMMAND_TIMEOUT);
}

namespace {

// The entry the client's configuration holds now, wherever this user's configuration lives.
Result<McpEntryState> read_current_mcp_entry(McpClientKind kind)
{
    LUMETRA_TRY(paths, mcp_config_paths());
    return read_mcp_entry(kind, *paths);
}

} // namespace

Result<McpConnectionStatus> inspect_mcp_connection(std::string_view client_id, std::string_view endpoint)
{
    LUMETRA_TRY(kind, parse_mcp_client(client_id));
    LUMETRA_TRY(normalized, normalize_mcp_url(endpoint));
    bool const installed = resolve_tool_cli(tool_of(*kind)).has_value();
    LUMETRA_TRY(entry, read_current_mcp_entry(*kind));

    McpConnectionStatus status;
    status.client = std::string(mcp_client_id(*kind));
    status.normalized_url = *normalized;
    status.installed = installed;
    status.scope = std::string(mcp_scope(*kind));
    switch (entry->kind) {
    case McpEntryState::Kind::Absent:
        status.state = "absent";
        break;
    case McpEntryState::Kind::Unusable:
        status.state = "unsupported";
        break;
    case McpEntryState::Kind::Present:
        status.state = same_url(entry->url, *normalized) ? "same" : "different";
        status.existing_url = entry->url;
        break;
    }
    return status;
}

Result<McpConnectResult> connect_mcp_blocking(
    store::McpConnectInput const& input, store::Language language, std::chrono::seconds limit)
{
    LUMETRA_TRY(kind, parse_mcp_client(input.client));
    LUMETRA_TRY(normalized, normalize_mcp_url(input.endpoint));
    auto const program = resolve_tool_cli(tool_of(*kind));
    if (!program)
        return fail(NOT_INSTALLED.in(language));
    // The tools' programs rewrite the files an apply or a restore changes (Codex's config.toml), and
    // the saved inputs are read and written back: the whole connection is one change of the
    // application's files, after any other that runs in this or another instance.
    auto const held = store::lock_settings_file();
    if (!held) {
        platform::write_error_line("settings lock: {}", held.error());
        return fail(TASK_FAILED.in(language));
    }
    LUMETRA_TRY(entry, read_current_mcp_entry(*kind));

    std::string status = "added";
    std::optional<std::string> previous_url;
    switch (entry->kind) {
    case McpEntryState::Kind::Absent:
        break;
    case McpEntryState::Kind::Unusable:
        // An entry we cannot read could not be put back if the new one failed.
        return fail(UNSUPPORTED_FORMAT.in(language));
    case McpEntryState::Kind::Present:
        if (same_url(entry->url, *normalized)) {
            status = "alreadyConfigured";
            break;
        }
        if (!input.replace_existing)
            return fail(CONFIRMATION_REQUIRED.in(language));
        status = "replaced";
        // The stored text, not its normalised form: putting it back must restore what the user had.
        previous_url = entry->url;
        if (*kind == McpClientKind::Claude && !run_mcp_command(*program, claude_mcp_remove_args(), limit))
            return fail(REMOVE_FAILED.in(language));
        break;
    }

    if (status != "alreadyConfigured") {
        auto added = run_mcp_command(*program, mcp_add_args(*kind, *normalized), limit);
        if (!added) {
            if (*kind == McpClientKind::Claude && previous_url) {
                bool const restored = run_mcp_command(*program, mcp_add_args(*kind, *previous_url), limit).has_value();
                return fail((restored ? RESTORED : BOTH_FAILED).in(language));
            }
            return fail((added.error() == COMMAND_TIMEOUT ? TIMED_OUT : REGISTRATION_FAILED).in(language));
        }
    }

    McpConnectResult result { std::string(mcp_client_id(*kind)), *normalized, std::string(mcp_scope(*kind)),
        std::move(status), {} };
    // The registration stands whatever happens to the saved inputs; losing them only costs the user
    // some typing next time.
    bool saved = false;
    auto settings = store::load_settings();
    if (settings) {
        settings->mcp_tool = result.client;
        settings->mcp_endpoint = result.url;
        saved = store::save_settings(*settings).has_value();
    }
    if (!saved)
        result.notes.push_back(NOT_SAVED.in(language));
    return result;
}

std::string mcp_task_failed_message(store::Language language)
{
    return TASK_FAILED.in(language);
}

nlohmann::ordered_json mcp_connection_status_json(McpConnectionStatus const& status)
{
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["client"] = status.client;
    answer["normalizedUrl"] = status.normalized_url;
    answer["installed"] = status.installed;
    answer["existingUrl"]
        = status.existing_url ? nlohmann::ordered_json(*status.existing_url) : nlohmann::ordered_json(nullptr);
    answer["state"] = status.state;
    answer["scope"] = status.scope;
    return answer;
}

nlohmann::ordered_json mcp_connect_result_json(McpConnectResult const& result)
{
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["client"] = result.client;
    answer["url"] = result.url;
    answer["scope"] = result.scope;
    answer["status"] = result.status;
    answer["notes"] = result.notes;
    return answer;
}

} // namespace lumetra::tools

#include "tools/mcp_connection.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/scratch_environment.hpp"

namespace lumetra::tools {
namespace {

using testing_support::EnvironmentGuard;
using testing_support::read_file;
using testing_support::ScratchFolder;
using testing_support::write_file;
using testing_support::write_program;

// ---- normalize_mcp_url ------------------------------------------------------------------------

struct UrlCase {
    std::string_view input;
    std::string_view expected; // the URL, or the code
};

void PrintTo(UrlCase const& value, std::ostream* out)
{
    *out << '"' << value.input << '"';
}

class NormalizeMcpUrl : public testing::TestWithParam<UrlCase> { };

TEST_P(NormalizeMcpUrl, GivesTheRegisteredFormOrTheFirstFailingCode)
{
    auto const& [input, expected] = GetParam();
    auto const result = normalize_mcp_url(input);
    if (expected.starts_with("MCP_")) {
        ASSERT_FALSE(result) << "accepted as " << *result;
        EXPECT_EQ(result.error(), expected);
    } else {
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, expected);
    }
}

// Grouped by the test that decides them, in the order the tests run; the cases that could fail
// several tests show which one comes first.
INSTANTIATE_TEST_SUITE_P(Cases, NormalizeMcpUrl,
    testing::Values(
        // 1. Nothing left after trimming Unicode white space.
        UrlCase { "", "MCP_ENDPOINT_REQUIRED" }, UrlCase { "   ", "MCP_ENDPOINT_REQUIRED" },
        UrlCase { "\n\r\n", "MCP_ENDPOINT_REQUIRED" }, UrlCase { "\t\u00a0\u3000", "MCP_ENDPOINT_REQUIRED" },
        // 2. and 3. "https://" in front unless "://" appears anywhere; then the WHATWG parse.
        UrlCase { "https://", "MCP_INVALID_URL" }, UrlCase { "http://", "MCP_INVALID_URL" },
        UrlCase { "://gw.example", "MCP_INVALID_URL" }, UrlCase { "https://gw exa.mple", "MCP_INVALID_URL" },
        UrlCase { "gw.example:99999", "MCP_INVALID_URL" },
        UrlCase { "mailto:someone", "MCP_INVALID_URL" }, // read as host "mailto" with port "someone"
        UrlCase { "gw.example/?next=ftp://x", "MCP_INVALID_URL" }, // has "://", so no scheme is added
        // 4. The scheme, before the host: a file URL without a host fails here.
        UrlCase { "ftp://gw.example/mcp", "MCP_INVALID_SCHEME" }, UrlCase { "file:///etc/hosts", "MCP_INVALID_SCHEME" },
        UrlCase { "wss://gw.example/mcp", "MCP_INVALID_SCHEME" },
        UrlCase { "ftp://user:pw@gw.example/v1?x#y", "MCP_INVALID_SCHEME" },
        // 6. Credentials, before query and path.
        UrlCase { "https://user@gw.example", "MCP_URL_CREDENTIALS_NOT_ALLOWED" },
        UrlCase { "https://user:secret@gw.example/mcp", "MCP_URL_CREDENTIALS_NOT_ALLOWED" },
        UrlCase { "https://:secret@gw.example/mcp", "MCP_URL_CREDENTIALS_NOT_ALLOWED" },
        UrlCase { "user@gw.example/v1?x#y", "MCP_URL_CREDENTIALS_NOT_ALLOWED" },
        // 7. Any query or fragment, even an empty one, before the path.
        UrlCase { "https://gw.example/mcp?team=1", "MCP_URL_QUERY_NOT_ALLOWED" },
        UrlCase { "https://gw.example/mcp?", "MCP_URL_QUERY_NOT_ALLOWED" },
        UrlCase { "https://gw.example/mcp#", "MCP_URL_QUERY_NOT_ALLOWED" },
        UrlCase { "gw.example/v1#top", "MCP_URL_QUERY_NOT_ALLOWED" },
        // 8. Only "", "/", "/mcp" and "/mcp/", byte for byte after the parser's own path rules.
        UrlCase { "https://gw.example/v1", "MCP_URL_PATH_NOT_ALLOWED" },
        UrlCase { "https://gw.example//", "MCP_URL_PATH_NOT_ALLOWED" },
        UrlCase { "https://gw.example/MCP", "MCP_URL_PATH_NOT_ALLOWED" },
        UrlCase { "https://gw.example/mcp/x", "MCP_URL_PATH_NOT_ALLOWED" },
        UrlCase { "https://gw.example/mcp//", "MCP_URL_PATH_NOT_ALLOWED" },
        UrlCase { "https://gw.example/%6Dcp", "MCP_URL_PATH_NOT_ALLOWED" }, // percent-escapes are not decoded
        // 9. Accepted: always ending in "/mcp".
        UrlCase { "gw.example", "https://gw.example/mcp" },
        UrlCase { " \u00a0gw.example\u2003\n", "https://gw.example/mcp" },
        UrlCase { "https://gw.example:8443/mcp/", "https://gw.example:8443/mcp" },
        UrlCase { "http://GW.Example.COM/", "http://gw.example.com/mcp" },
        UrlCase { "HTTPS://gw.example", "https://gw.example/mcp" },
        UrlCase { "https://gw.example:443", "https://gw.example/mcp" },
        UrlCase { "http://gw.example:80/mcp", "http://gw.example/mcp" },
        UrlCase { "http://gw.example:443/", "http://gw.example:443/mcp" },
        UrlCase { "https://gw.example/v1/../mcp", "https://gw.example/mcp" },
        UrlCase { "https://gw.example/./mcp/.", "https://gw.example/mcp" },
        UrlCase { "https://bücher.example", "https://xn--bcher-kva.example/mcp" },
        UrlCase { "localhost:3000", "https://localhost:3000/mcp" },
        UrlCase { "127.0.0.1:8080/mcp", "https://127.0.0.1:8080/mcp" },
        UrlCase { "[::1]:9000", "https://[::1]:9000/mcp" },
        UrlCase { "https://@gw.example", "https://gw.example/mcp" }));

// ---- mcp_config_paths and read_mcp_entry -------------------------------------------------------

class McpFiles : public testing::Test {
protected:
    McpFiles()
    {
        ::setenv("HOME", m_home.path().c_str(), 1);
        ::unsetenv("CODEX_HOME");
    }

    [[nodiscard]] McpConfigPaths paths() const
    {
        auto paths = mcp_config_paths();
        EXPECT_TRUE(paths) << paths.error();
        return paths.value_or(McpConfigPaths {});
    }

    EnvironmentGuard m_environment;
    ScratchFolder m_home;
};

TEST_F(McpFiles, PathsFollowHomeAndCodexHomeOnEveryCall)
{
    EXPECT_EQ(paths().claude, m_home / ".claude.json");
    EXPECT_EQ(paths().codex, m_home / ".codex/config.toml");

    ::setenv("CODEX_HOME", (m_home / "elsewhere").c_str(), 1);
    EXPECT_EQ(paths().codex, m_home / "elsewhere/config.toml");
    EXPECT_EQ(paths().claude, m_home / ".claude.json");

    ::setenv("CODEX_HOME", "", 1); // names no folder
    EXPECT_EQ(paths().codex, m_home / ".codex/config.toml");

    ScratchFolder other;
    ::setenv("HOME", other.path().c_str(), 1);
    EXPECT_EQ(paths().claude, other / ".claude.json");
}

TEST_F(McpFiles, NoHomeFolderIsItsOwnCode)
{
    if (!testing_support::can_drop_to_unlisted_user())
        GTEST_SKIP() << "needs root to become a user without a home folder";
    EXPECT_TRUE(testing_support::run_without_home([] {
        auto const paths = mcp_config_paths();
        return !paths && paths.error() == "MCP_HOME_NOT_FOUND";
    }));
}

struct EntryCase {
    std::string_view name;
    McpClientKind kind;
    std::string_view file; // the file's bytes
    McpEntryState::Kind expected;
    std::string_view url_or_code; // the stored URL when present, the code on failure
};

void PrintTo(EntryCase const& value, std::ostream* out)
{
    *out << value.name;
}

class ReadMcpEntry : public McpFiles, public testing::WithParamInterface<EntryCase> { };

constexpr auto ABSENT = McpEntryState::Kind::Absent;
constexpr auto PRESENT = McpEntryState::Kind::Present;
constexpr auto UNUSABLE = McpEntryState::Kind::Unusable;
constexpr auto CODEX = McpClientKind::Codex;
constexpr auto CLAUDE = McpClientKind::Claude;

TEST_P(ReadMcpEntry, ReadsTheClientsOwnFile)
{
    auto const& param = GetParam();
    auto const file = param.kind == CODEX ? paths().codex : paths().claude;
    write_file(file, param.file);
    // The other client's file is broken: only the asked-for file may be read.
    write_file(param.kind == CODEX ? paths().claude : paths().codex, "{[broken");

    auto const entry = read_mcp_entry(param.kind, paths());
    if (param.url_or_code.starts_with("MCP_")) {
        ASSERT_FALSE(entry);
        EXPECT_EQ(entry.error(), param.url_or_code);
        return;
    }
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->kind, param.expected);
    EXPECT_EQ(entry->url, param.url_or_code);
    EXPECT_EQ(read_file(file), param.file) << "the tools' files are never written";
}

INSTANTIATE_TEST_SUITE_P(Codex, ReadMcpEntry,
    testing::Values(EntryCase { "EmptyFile", CODEX, "", ABSENT, "" },
        EntryCase { "NoServers", CODEX, "model = \"gpt-5\"\n", ABSENT, "" },
        EntryCase { "OtherServer", CODEX, "[mcp_servers.docs]\nurl = \"https://docs/mcp\"\n", ABSENT, "" },
        EntryCase { "ServersNotATable", CODEX, "mcp_servers = 3\n", ABSENT, "" },
        EntryCase { "ServersArrayOfTables", CODEX, "[[mcp_servers]]\nname = \"lumetra\"\n", ABSENT, "" },
        EntryCase { "HeaderTable", CODEX, "# mine\n[mcp_servers.lumetra]\nurl = \"https://gw.example/mcp/\"\n", PRESENT,
            "https://gw.example/mcp/" },
        EntryCase {
            "DottedKeysKeptUntrimmed", CODEX, "mcp_servers.lumetra.url = \" GW.example \"\n", PRESENT, " GW.example " },
        EntryCase {
            "InlineTables", CODEX, "mcp_servers = { lumetra = { url = \"https://gw\" } }\n", PRESENT, "https://gw" },
        EntryCase { "InlineEntryWithMoreKeys", CODEX,
            "[mcp_servers]\nlumetra = { bearer_token_env_var = \"T\", url = \"https://gw/mcp\" }\n", PRESENT,
            "https://gw/mcp" },
        EntryCase { "EntryWithoutUrl", CODEX, "[mcp_servers.lumetra]\ncommand = \"npx\"\n", UNUSABLE, "" },
        EntryCase { "UrlNotAString", CODEX, "[mcp_servers.lumetra]\nurl = 5\n", UNUSABLE, "" },
        EntryCase { "EntryNotATable", CODEX, "[mcp_servers]\nlumetra = \"https://gw/mcp\"\n", UNUSABLE, "" },
        EntryCase { "EntryArrayOfTables", CODEX, "[[mcp_servers.lumetra]]\nurl = \"https://gw/mcp\"\n", UNUSABLE, "" },
        EntryCase { "UnclosedHeader", CODEX, "[mcp_servers.lumetra\n", ABSENT, "MCP_CONFIG_PARSE_FAILED" },
        EntryCase { "DuplicateKey", CODEX, "a = 1\na = 2\n", ABSENT, "MCP_CONFIG_PARSE_FAILED" },
        EntryCase { "NotUtf8", CODEX, "a = \"\xff\"\n", ABSENT, "MCP_CONFIG_READ_FAILED" }),
    [](auto const& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Claude, ReadMcpEntry,
    testing::Values(EntryCase { "EmptyObject", CLAUDE, "{}", ABSENT, "" },
        EntryCase { "RootArray", CLAUDE, "[1]", ABSENT, "" }, EntryCase { "RootNull", CLAUDE, "null", ABSENT, "" },
        EntryCase { "NoServers", CLAUDE, R"({"numStartups": 3})", ABSENT, "" },
        EntryCase { "ServersEmpty", CLAUDE, R"({"mcpServers": {}})", ABSENT, "" },
        EntryCase { "ServersNotAnObject", CLAUDE, R"({"mcpServers": ["lumetra"]})", ABSENT, "" },
        EntryCase {
            "OtherServer", CLAUDE, R"({"mcpServers": {"docs": {"type": "http", "url": "https://d"}}})", ABSENT, "" },
        EntryCase { "HttpEntry", CLAUDE,
            R"({"mcpServers": {"lumetra": {"type": "http", "url": "https://gw.example/mcp/", "headers": {}}}})",
            PRESENT, "https://gw.example/mcp/" },
        EntryCase { "SseEntry", CLAUDE, R"({"mcpServers": {"lumetra": {"type": "sse", "url": "https://gw/mcp"}}})",
            UNUSABLE, "" },
        EntryCase { "NoType", CLAUDE, R"({"mcpServers": {"lumetra": {"url": "https://gw/mcp"}}})", UNUSABLE, "" },
        EntryCase { "UpperCaseType", CLAUDE, R"({"mcpServers": {"lumetra": {"type": "HTTP", "url": "https://gw"}}})",
            UNUSABLE, "" },
        EntryCase {
            "StdioEntry", CLAUDE, R"({"mcpServers": {"lumetra": {"type": "stdio", "command": "npx"}}})", UNUSABLE, "" },
        EntryCase {
            "UrlNotAString", CLAUDE, R"({"mcpServers": {"lumetra": {"type": "http", "url": 5}}})", UNUSABLE, "" },
        EntryCase { "EntryEmpty", CLAUDE, R"({"mcpServers": {"lumetra": {}}})", UNUSABLE, "" },
        EntryCase { "EntryNotAnObject", CLAUDE, R"({"mcpServers": {"lumetra": "https://gw/mcp"}})", UNUSABLE, "" },
        EntryCase { "Truncated", CLAUDE, R"({"mcpServers": {)", ABSENT, "MCP_CONFIG_PARSE_FAILED" },
        EntryCase { "TrailingBytes", CLAUDE, "{} x", ABSENT, "MCP_CONFIG_PARSE_FAILED" },
        EntryCase { "EmptyFile", CLAUDE, "", ABSENT, "MCP_CONFIG_PARSE_FAILED" },
        EntryCase { "NotUtf8", CLAUDE, "{\"a\": \"\xc3\x28\"}", ABSENT, "MCP_CONFIG_READ_FAILED" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(McpFiles, MissingFilesAreAbsentAndWhatIsNoRegularFileCannotBeRead)
{
    for (auto const kind : { CLAUDE, CODEX }) {
        auto const entry = read_mcp_entry(kind, paths());
        ASSERT_TRUE(entry) << entry.error();
        EXPECT_EQ(entry->kind, ABSENT);
    }
    std::filesystem::create_directories(paths().claude);
    std::filesystem::create_directories(paths().codex.parent_path());
    // A pipe with no writer: reading it must not wait for one.
    ASSERT_EQ(::mkfifo(paths().codex.c_str(), 0600), 0) << std::strerror(errno);
    for (auto const kind : { CLAUDE, CODEX }) {
        auto const entry = read_mcp_entry(kind, paths());
        ASSERT_FALSE(entry);
        EXPECT_EQ(entry.error(), "MCP_CONFIG_READ_FAILED");
    }
}

TEST_F(McpFiles, CodexEntryIsReadFromCodexHome)
{
    write_file(m_home / ".codex/config.toml", "[mcp_servers.lumetra]\nurl = \"https://home/mcp\"\n");
    write_file(m_home / "profile/config.toml", "[mcp_servers.lumetra]\nurl = \"https://profile/mcp\"\n");
    ::setenv("CODEX_HOME", (m_home / "profile").c_str(), 1);
    auto entry = read_mcp_entry(CODEX, paths());
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->url, "https://profile/mcp");

    ::setenv("CODEX_HOME", (m_home / "empty-profile").c_str(), 1);
    entry = read_mcp_entry(CODEX, paths());
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->kind, ABSENT) << "the home folder's file is not a fallback";
}

TEST_F(McpFiles, FollowsSymbolicLinksAndTreatsDanglingOnesAsAbsent)
{
    write_file(m_home / "dotfiles/claude.json", R"({"mcpServers": {"lumetra": {"type": "http", "url": "https://l"}}})");
    std::filesystem::create_symlink(m_home / "dotfiles/claude.json", paths().claude);
    auto entry = read_mcp_entry(CLAUDE, paths());
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->url, "https://l");

    std::filesystem::remove(m_home / "dotfiles/claude.json");
    entry = read_mcp_entry(CLAUDE, paths());
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->kind, ABSENT);
}

// ---- clients and arguments ---------------------------------------------------------------------

TEST(McpClients, IdsAreExactAndCarryTheirScope)
{
    EXPECT_EQ(parse_mcp_client("claude"), CLAUDE);
    EXPECT_EQ(parse_mcp_client("codex"), CODEX);
    for (auto const* other : { "Claude", "CODEX", "opencode", "", " codex" }) {
        auto const kind = parse_mcp_client(other);
        ASSERT_FALSE(kind) << other;
        EXPECT_EQ(kind.error(), "MCP_UNSUPPORTED_CLIENT");
    }
    EXPECT_EQ(mcp_scope(CLAUDE), "user");
    EXPECT_EQ(mcp_scope(CODEX), "global");
}

TEST(McpClients, RegistrationArgumentsEndWithTheUrl)
{
    using testing::ElementsAre;
    EXPECT_THAT(mcp_add_args(CLAUDE, "https://gw/mcp"),
        ElementsAre("mcp", "add", "--transport", "http", "--scope", "user", "lumetra", "https://gw/mcp"));
    EXPECT_THAT(mcp_add_args(CODEX, "https://gw/mcp"), ElementsAre("mcp", "add", "lumetra", "--url", "https://gw/mcp"));
    EXPECT_THAT(claude_mcp_remove_args(), ElementsAre("mcp", "remove", "--scope", "user", "lumetra"));
}

// ---- run_mcp_command ---------------------------------------------------------------------------

class RunMcpCommand : public testing::Test {
protected:
    [[nodiscard]] std::filesystem::path program(std::string_view body) const
    {
        auto const path = m_scratch / "tool";
        write_program(path, body);
        return path;
    }

    ScratchFolder m_scratch;
};

TEST_F(RunMcpCommand, RunsWithTheArgumentsAndEveryStreamNull)
{
    auto const record = (m_scratch / "record").string();
    // Looked up before any redirection of our own, through the shell's pid.
    auto const tool = program("printf '%s|' \"$@\" > '" + record + "'\n"
        + "streams=\"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\"\n"
        + "echo \"$streams\" >> '" + record + "'\necho 'to nobody'; echo 'to nobody' >&2");
    ASSERT_TRUE(run_mcp_command(tool, { "mcp", "add", "two words", "" }));
    EXPECT_EQ(read_file(record), "mcp|add|two words||/dev/null /dev/null /dev/null\n");
}

TEST_F(RunMcpCommand, AnyEndButSuccessIsCommandFailed)
{
    for (auto const* body : { "exit 1", "exit 255", "kill -TERM $$", "kill -KILL $$" }) {
        auto const result = run_mcp_command(program(body), {});
        ASSERT_FALSE(result) << body;
        EXPECT_EQ(result.error(), "MCP_COMMAND_FAILED") << body;
    }
}

TEST_F(RunMcpCommand, AProgramThatCannotStartGivesTheSystemsReason)
{
    auto result = run_mcp_command(m_scratch / "missing", {});
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), testing::StartsWith("MCP_COMMAND_START_FAILED:"));
    EXPECT_GT(result.error().size(), std::string_view("MCP_COMMAND_START_FAILED:").size()) << "reason after the colon";

    auto const not_executable = m_scratch / "plain";
    write_program(not_executable, "exit 0", 0644);
    result = run_mcp_command(not_executable, {});
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), testing::StartsWith("MCP_COMMAND_START_FAILED:"));
}

TEST_F(RunMcpCommand, AProgramStillRunningAtTheLimitIsKilledAndReaped)
{
    auto const pid_file = (m_scratch / "pid").string();
    // SIGTERM is ignored, so only SIGKILL ends it; exec keeps the pid that was written down.
    auto const tool = program("trap '' TERM\necho $$ > '" + pid_file + "'\nexec sleep 60");
    auto const started = std::chrono::steady_clock::now();
    auto const result = run_mcp_command(tool, {}, std::chrono::seconds(1));
    auto const waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "MCP_COMMAND_TIMEOUT");
    EXPECT_LT(waited, std::chrono::seconds(30)) << "it did not wait for the program";
    pid_t const pid = std::stoi(read_file(pid_file));
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "the killed program was reaped, not left as a zombie";
}

// ---- answer records ----------------------------------------------------------------------------

TEST(McpAnswers, RecordsSerializeInFieldOrder)
{
    McpConnectionStatus status { "claude", "https://gw/mcp", true, "https://gw/mcp/", "same", "user" };
    EXPECT_EQ(mcp_connection_status_json(status).dump(),
        R"({"client":"claude","normalizedUrl":"https://gw/mcp","installed":true,"existingUrl":"https://gw/mcp/",)"
        R"("state":"same","scope":"user"})");
    status.existing_url.reset();
    status.state = "unsupported";
    status.installed = false;
    EXPECT_EQ(mcp_connection_status_json(status).dump(),
        R"({"client":"claude","normalizedUrl":"https://gw/mcp","installed":false,"existingUrl":null,)"
        R"("state":"unsupported","scope":"user"})");

    McpConnectResult result { "codex", "https://gw/mcp", "global", "replaced", {} };
    EXPECT_EQ(mcp_connect_result_json(result).dump(),
        R"({"client":"codex","url":"https://gw/mcp","scope":"global","status":"replaced","notes":[]})");
    result.notes.push_back("n");
    EXPECT_EQ(mcp_connect_result_json(result).dump(),
        R"({"client":"codex","url":"https://gw/mcp","scope":"global","status":"replaced","notes":["n"]})");
}

} // namespace
} // namespace lumetra::tools

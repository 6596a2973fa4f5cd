// inspect_mcp_connection and connect_mcp end to end: the page's calls through the dispatcher, in a
// temporary home folder, with fake claude and codex programs that record their arguments and write
// their entry where the real tools keep it.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/dispatch.hpp"
#include "platform/keychain_memory.hpp"
#include "store/key_store.hpp"
#include "support/scratch_environment.hpp"
#include "tools/mcp_connection.hpp"

namespace lumetra::app {
namespace {

using nlohmann::json;
using store::McpConnectInput;
using store::use_keychain;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::EnvironmentGuard;
using testing_support::read_file;
using testing_support::ScratchFolder;
using testing_support::write_file;
using testing_support::write_program;

struct Answer {
    bool ok = false;
    std::string payload;
};

// Sends one command through the dispatcher and blocks until its responder fires. The responder's
// lambda shares ownership of the promise, so the promise stays valid even if the answer comes
// after call has stopped waiting. The dispatcher must accept the command by name, and an answer
// must arrive within 60 seconds; otherwise the failure is recorded and a default Answer is
// returned (ok false, empty payload).
Answer call(std::string name, json args)
{
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    CommandCall command { std::move(name), std::move(args), Responder([promise](bool ok, std::string payload) {
                             promise->set_value(Answer { ok, std::move(payload) });
                         }) };
    EXPECT_TRUE(dispatch_command(command));
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer";
        return {};
    }
    return future.get();
}

// Every text the page may receive as a failure of the two commands: the codes it maps to its own
// sentences and the finished messages in both languages.
std::set<std::string> const PAGE_TEXTS {
    "MCP_UNSUPPORTED_CLIENT",
    "MCP_ENDPOINT_REQUIRED",
    "MCP_INVALID_URL",
    "MCP_INVALID_SCHEME",
    "MCP_URL_CREDENTIALS_NOT_ALLOWED",
    "MCP_URL_QUERY_NOT_ALLOWED",
    "MCP_URL_PATH_NOT_ALLOWED",
    "MCP_HOME_NOT_FOUND",
    "MCP_CONFIG_READ_FAILED",
    "MCP_CONFIG_PARSE_FAILED",
    "The selected MCP client is not installed.",
    "선택한 MCP 클라이언트가 설치되어 있지 않습니다.",
    "The existing lumetra MCP configuration has an unsupported format and was not replaced.",
    "기존 lumetra MCP 설정 형식을 확인할 수 없어 자동으로 교체하지 않았습니다.",
    "Confirmation is required to replace the existing lumetra MCP connection.",
    "기존 lumetra MCP 연결을 교체하려면 확인이 필요합니다.",
    "Could not remove the existing Claude MCP connection.",
    "기존 Claude MCP 연결을 제거하지 못했습니다.",
    "The new MCP connection failed, so the previous Claude connection was restored.",
    "새 MCP 연결에 실패해 기존 Claude 연결을 복원했습니다.",
    "Both the new MCP connection and restoration of the previous Claude connection failed. Check the Claude MCP "
    "settings manually.",
    "새 MCP 연결과 기존 Claude 연결 복원에 모두 실패했습니다. Claude MCP 설정을 직접 확인해 주세요.",
    "The MCP connection timed out. Complete browser authentication and try again.",
    "MCP 연결 시간이 초과되었습니다. 브라우저 인증을 완료한 뒤 다시 시도해 주세요.",
    "Could not complete the MCP registration command.",
    "MCP 등록 명령을 완료하지 못했습니다.",
    "Could not complete the MCP connection task.",
    "MCP 연결 작업을 완료하지 못했습니다.",
};

// A failure exactly as the page must see it: one of its texts, and never a code of the runner.
void expect_failure(Answer const& answer, std::string const& text)
{
    EXPECT_FALSE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload, text);
    // Checking membership as well as equality also checks the test's own expectation: a test that
    // expects a text outside PAGE_TEXTS fails here even if the command produced exactly that text.
    EXPECT_TRUE(PAGE_TEXTS.contains(answer.payload)) << answer.payload;
}

// How a fake tool behaves.
struct Behaviour {
    // Only the claude fake has a remove branch, so this flag changes nothing for codex.
    bool fail_remove = false;
    // Makes the add branch exit 1 before it writes any entry, so the entry file keeps whatever it
    // held before the call, and a Claude restore attempt fails too.
    bool fail_every_add = false;
    std::string failing_url {}; // an add of this URL ends with status 1
    std::string hanging_url {}; // an add of this URL never ends on its own
};

// The id is both the fake program's file name and the client value sent to the commands; the scope
// is the value the result and inspection payloads must report for that client.
struct Client {
    std::string id;
    std::string scope;
};

// googletest finds this overload through argument-dependent lookup and uses it to name the
// parameter in failure messages, instead of dumping the struct's bytes.
void PrintTo(Client const& client, std::ostream* out)
{
    *out << client.id;
}

class McpCommands : public testing::Test {
protected:
    // HOME points at the scratch folder, so the entry files, the settings file and the fakes' call
    // logs all land there. PATH puts the scratch bin folder first, so the fakes are found ahead of
    // any installed tool. CODEX_HOME is unset so the default ~/.codex location applies, and
    // ZDOTDIR is unset so zsh reads its startup files from HOME, where one test writes a
    // .zprofile.
    McpCommands()
    {
        ::setenv("HOME", m_home.path().c_str(), 1);
        ::setenv("PATH", ((m_home / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
        ::unsetenv("CODEX_HOME");
        ::unsetenv("ZDOTDIR");
        // Key calls in these tests go to an in-memory keychain; the destructor hands nullptr back
        // so later tests do not inherit this double.
        use_keychain(std::make_shared<platform::MemoryKeychain>());
    }
    ~McpCommands() override { use_keychain(nullptr); }

    // Claude Code keeps its user-scope servers in ~/.claude.json, Codex in config.toml of CODEX_HOME
    // (or ~/.codex); the fakes do the same, and write down every call first.
    void install(std::string const& client, Behaviour const& behaviour = {})
    {
        // Every run first appends each argument followed by "|" to $HOME/<client>.calls, then ends
        // the line. A failing or hanging call is therefore still logged. Example: "claude mcp
        // remove --scope user lumetra" logs "mcp|remove|--scope|user|lumetra|".
        std::string body
            = "printf '%s|' \"$@\" >> \"$HOME/" + client + ".calls\"; echo >> \"$HOME/" + client + ".calls\"\n";
        bool const claude = client == "claude";
        if (claude) {
            body += "if [ \"$2\" = remove ]; then\n";
            // A successful remove leaves an empty mcpServers object, so a later inspection reports
            // "absent" unless an add writes the entry again.
            body += behaviour.fail_remove ? "  exit 1\n"
                                          : "  printf '{\"mcpServers\":{}}\\n' > \"$HOME/.claude.json\"; exit 0\n";
            body += "fi\n";
        }
        body += "if [ \"$2\" = add ]; then\n";
        // The URL's position follows each tool's argument order. For claude, "mcp add --transport
        // http --scope user lumetra URL" puts the URL at $8; for codex, "mcp add lumetra --url
        // URL" puts it at $5.
        body += claude ? "  url=\"$8\"\n" : "  url=\"$5\"\n";
        if (behaviour.fail_every_add)
            body += "  exit 1\n";
        if (!behaviour.failing_url.empty())
            body += "  [ \"$url\" = '" + behaviour.failing_url + "' ] && exit 1\n";
        // The pid is written before exec, and exec keeps the same pid, so hung.pid names the
        // sleeping process that the command must kill.
        if (!behaviour.hanging_url.empty())
            body += "  if [ \"$url\" = '" + behaviour.hanging_url
                + "' ]; then echo $$ > \"$HOME/hung.pid\"; exec sleep 60; fi\n";
        if (claude) {
            // The whole .claude.json is overwritten with only this entry, so any other keys the
            // file held are dropped.
            body += "  printf '{\"mcpServers\":{\"lumetra\":{\"type\":\"http\",\"url\":\"%s\"}}}\\n' \"$url\" > "
                    "\"$HOME/.claude.json\"\n";
        } else {
            // CODEX_HOME is read when the fake runs, not when it is installed, so setting it after
            // install still redirects where the entry is written.
            body += "  dir=\"${CODEX_HOME:-$HOME/.codex}\"; mkdir -p \"$dir\"\n";
            body += "  printf '[mcp_servers.lumetra]\\nurl = \"%s\"\\n' \"$url\" > \"$dir/config.toml\"\n";
        }
        // Any other subcommand falls through to exit 2.
        body += "  exit 0\nfi\nexit 2";
        write_program(m_home / "bin" / client, body);
    }

    // For codex this always names ~/.codex/config.toml and ignores CODEX_HOME; the CODEX_HOME test
    // relies on that to plant an entry where it should not be found.
    [[nodiscard]] std::filesystem::path entry_file(std::string const& client) const
    {
        return client == "claude" ? m_home / ".claude.json" : m_home / ".codex/config.toml";
    }

    // Each entry sits among other content: a numStartups key for claude, and a model line before
    // the table for codex. Reading must therefore pick the lumetra entry out of a larger file.
    void write_entry(std::string const& client, std::string const& url)
    {
        if (client == "claude")
            write_file(entry_file(client),
                R"({"numStartups": 4, "mcpServers": {"lumetra": {"type": "http", "url": ")" + url + R"("}}})");
        else
            write_file(entry_file(client), "model = \"gpt-5\"\n\n[mcp_servers.lumetra]\nurl = \"" + url + "\"\n");
    }

    // The entries are of the wrong kind rather than malformed: an "sse" server for claude, and a
    // command with no url for codex. Both still parse, and inspection reports them as
    // "unsupported" with a null existingUrl.
    void write_unusable_entry(std::string const& client)
    {
        if (client == "claude")
            write_file(entry_file(client), R"({"mcpServers": {"lumetra": {"type": "sse", "url": "https://gw/mcp"}}})");
        else
            write_file(entry_file(client), "[mcp_servers.lumetra]\ncommand = \"npx\"\n");
    }

    // What the fake program was called with, one call a line, arguments separated by "|".
    [[nodiscard]] std::vector<std::string> calls(std::string const& client) const
    {
        // A missing call log reads as no lines; the IsEmpty checks depend on this when no program
        // ran.
        std::vector<std::string> lines;
        std::istringstream in(read_file(m_home / (client + ".calls")));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // The expected log line for an add, with the trailing "|" that the fake writes after every
    // argument.
    [[nodiscard]] static std::string add_call(std::string const& client, std::string const& url)
    {
        return client == "claude" ? "mcp|add|--transport|http|--scope|user|lumetra|" + url + "|"
                                  : "mcp|add|lumetra|--url|" + url + "|";
    }

    // The settings file lives under HOME, so each test starts without one and can check whether a
    // command saved anything.
    [[nodiscard]] std::filesystem::path settings_file() const
    {
        return m_home / "Library/Application Support/lumetra-tool/settings.json";
    }

    [[nodiscard]] json saved_settings() const { return json::parse(read_file(settings_file()), nullptr, false); }

    // Inputs the user saved before, which a connection must keep.
    void write_earlier_settings()
    {
        write_file(settings_file(), R"({"tool": "opencode", "endpoint": "https://gw.example", "model": "m"})");
    }

    // Besides the MCP inputs, the earlier "tool" and "endpoint" values from write_earlier_settings
    // must survive. This shows that a save merges into the existing file rather than overwriting
    // it.
    void expect_connection_saved(std::string const& client, std::string const& url) const
    {
        auto const settings = saved_settings();
        ASSERT_TRUE(settings.is_object()) << read_file(settings_file());
        EXPECT_EQ(settings.value("mcpTool", ""), client);
        EXPECT_EQ(settings.value("mcpEndpoint", ""), url);
        EXPECT_EQ(settings.value("tool", ""), "opencode");
        EXPECT_EQ(settings.value("endpoint", ""), "https://gw.example");
    }

    // connect_mcp takes its inputs nested under "input", with a separate "locale" that chooses the
    // language of failure texts and notes.
    static Answer connect(
        std::string const& client, std::string const& endpoint, bool replace, std::string const& locale = "en")
    {
        return call("connect_mcp",
            json { { "input", { { "client", client }, { "endpoint", endpoint }, { "replaceExisting", replace } } },
                { "locale", locale } });
    }

    static Answer inspect(std::string const& client, std::string const& endpoint)
    {
        return call("inspect_mcp_connection", json { { "client", client }, { "endpoint", endpoint } });
    }

    // The payloads are compared as exact strings, so the key order built here (client, url, scope,
    // status, notes) must match the command's output.
    static std::string result_json(
        Client const& client, std::string const& url, std::string const& status, std::string const& notes = "[]")
    {
        return R"({"client":")" + client.id + R"(","url":")" + url + R"(","scope":")" + client.scope + R"(","status":")"
            + status + R"(","notes":)" + notes + "}";
    }

    // Members are constructed before the constructor body runs its setenv calls and destroyed in
    // reverse order, so m_environment is built first and outlives m_home.
    EnvironmentGuard m_environment;
    ScratchFolder m_home;
};

// ---- both clients ------------------------------------------------------------------------------

class EveryClient : public McpCommands, public testing::WithParamInterface<Client> { };

TEST_P(EveryClient, AddsWhenNothingIsRegisteredAndSavesTheInputs)
{
    auto const& client = GetParam();
    install(client.id);
    write_earlier_settings();

    auto const answer = connect(client.id, "  GW.example/mcp/ ", false);
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload, result_json(client, "https://gw.example/mcp", "added"));
    EXPECT_THAT(calls(client.id), ElementsAre(add_call(client.id, "https://gw.example/mcp")));
    expect_connection_saved(client.id, "https://gw.example/mcp");

    // The fake wrote its entry where the real tool does; the inspection reads it back.
    auto const status = inspect(client.id, "gw.example");
    ASSERT_TRUE(status.ok) << status.payload;
    EXPECT_EQ(status.payload,
        R"({"client":")" + client.id + R"(","normalizedUrl":"https://gw.example/mcp","installed":true,)"
            + R"("existingUrl":"https://gw.example/mcp","state":"same","scope":")" + client.scope + R"("})");
}

TEST_P(EveryClient, TheSameUrlIsAlreadyConfiguredWithoutRunningTheProgram)
{
    auto const& client = GetParam();
    install(client.id);
    write_earlier_settings();
    // The stored URL differs only by a trailing slash, so it counts as the same. No program runs
    // and the file is left byte for byte, but the inputs are still saved.
    write_entry(client.id, "https://gw.example/mcp/");
    auto const before = read_file(entry_file(client.id));

    auto const answer = connect(client.id, "gw.example", false);
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload, result_json(client, "https://gw.example/mcp", "alreadyConfigured"));
    EXPECT_THAT(calls(client.id), IsEmpty());
    EXPECT_EQ(read_file(entry_file(client.id)), before);
    expect_connection_saved(client.id, "https://gw.example/mcp");
}

TEST_P(EveryClient, InspectionReportsEachStateAndRunsNothing)
{
    auto const& client = GetParam();
    install(client.id);
    auto const status_json = [&](std::string const& existing, std::string const& state) {
        return R"({"client":")" + client.id + R"(","normalizedUrl":"https://gw.example/mcp","installed":true,)"
            + R"("existingUrl":)" + existing + R"(,"state":")" + state + R"(","scope":")" + client.scope + R"("})";
    };

    EXPECT_EQ(inspect(client.id, "gw.example").payload, status_json("null", "absent"));
    // Case, the default port 443 and a trailing slash all compare as the same URL, while
    // existingUrl echoes the stored text unchanged.
    write_entry(client.id, "https://GW.example:443/mcp/");
    EXPECT_EQ(inspect(client.id, "gw.example").payload, status_json(R"("https://GW.example:443/mcp/")", "same"));
    write_entry(client.id, "https://old.example/mcp");
    EXPECT_EQ(inspect(client.id, "gw.example").payload, status_json(R"("https://old.example/mcp")", "different"));
    // A stored text that is no URL of ours is compared as it stands.
    write_entry(client.id, "not a url");
    EXPECT_EQ(inspect(client.id, "gw.example").payload, status_json(R"("not a url")", "different"));
    write_unusable_entry(client.id);
    EXPECT_EQ(inspect(client.id, "gw.example").payload, status_json("null", "unsupported"));

    EXPECT_THAT(calls(client.id), IsEmpty());
    // No call log and no settings file after five inspections: inspection only reads.
    EXPECT_FALSE(std::filesystem::exists(settings_file())) << "an inspection saves nothing";
}

TEST_P(EveryClient, AMissingProgramIsReportedByInspectionAndRefusedByConnection)
{
    auto const& client = GetParam();
    // Nothing is installed in this test, so the scratch bin folder holds no program by this name.
    auto const status = inspect(client.id, "gw.example");
    ASSERT_TRUE(status.ok) << status.payload;
    EXPECT_EQ(json::parse(status.payload)["installed"], false);

    expect_failure(connect(client.id, "gw.example", false, "en"), "The selected MCP client is not installed.");
    // "KO" in capitals still selects Korean.
    expect_failure(connect(client.id, "gw.example", false, "KO"), "선택한 MCP 클라이언트가 설치되어 있지 않습니다.");
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_P(EveryClient, ADifferentEntryNeedsConfirmation)
{
    auto const& client = GetParam();
    install(client.id);
    write_entry(client.id, "https://old.example/mcp");

    expect_failure(connect(client.id, "gw.example", false, "en"),
        "Confirmation is required to replace the existing lumetra MCP connection.");
    expect_failure(
        connect(client.id, "gw.example", false, "ko"), "기존 lumetra MCP 연결을 교체하려면 확인이 필요합니다.");
    EXPECT_THAT(calls(client.id), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_P(EveryClient, AnUnsupportedEntryIsRefusedEvenWithConfirmation)
{
    auto const& client = GetParam();
    install(client.id);
    write_unusable_entry(client.id);
    auto const before = read_file(entry_file(client.id));

    expect_failure(connect(client.id, "gw.example", true, "en"),
        "The existing lumetra MCP configuration has an unsupported format and was not replaced.");
    expect_failure(connect(client.id, "gw.example", true, "ko"),
        "기존 lumetra MCP 설정 형식을 확인할 수 없어 자동으로 교체하지 않았습니다.");
    EXPECT_THAT(calls(client.id), IsEmpty());
    EXPECT_EQ(read_file(entry_file(client.id)), before);
}

TEST_P(EveryClient, AFailedSaveIsANoteOnASuccessfulConnection)
{
    auto const& client = GetParam();
    install(client.id);
    // A directory at the settings path makes the save fail, but the connection itself has already
    // succeeded. The failure therefore becomes a note, in the request's locale, while ok stays
    // true.
    std::filesystem::create_directories(settings_file()); // a folder where the file belongs

    auto answer = connect(client.id, "gw.example", false, "en");
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload,
        result_json(client, "https://gw.example/mcp", "added",
            R"(["The MCP connection was completed, but the entered values could not be saved."])"));

    // The first call wrote the entry, so this call finds it and reports "alreadyConfigured"; the
    // save fails again and the note is in Korean.
    answer = connect(client.id, "gw.example", false, "ko");
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload,
        result_json(client, "https://gw.example/mcp", "alreadyConfigured",
            R"(["MCP 연결은 완료했지만 입력값을 저장하지 못했습니다."])"));
}

TEST_P(EveryClient, EarlyCheckCodesReachThePageFromBothCommands)
{
    auto const& client = GetParam();
    install(client.id);
    for (auto const& [endpoint, code] : std::vector<std::pair<std::string, std::string>> {
             { " \n", "MCP_ENDPOINT_REQUIRED" },
             { "https://", "MCP_INVALID_URL" },
             { "ftp://gw.example", "MCP_INVALID_SCHEME" },
             { "https://me@gw.example", "MCP_URL_CREDENTIALS_NOT_ALLOWED" },
             { "gw.example/mcp?", "MCP_URL_QUERY_NOT_ALLOWED" },
             { "gw.example/v1", "MCP_URL_PATH_NOT_ALLOWED" },
         }) {
        expect_failure(inspect(client.id, endpoint), code);
        expect_failure(connect(client.id, endpoint, true), code);
    }
    expect_failure(inspect("opencode", "gw.example"), "MCP_UNSUPPORTED_CLIENT");
    // Client ids are compared exactly: "Claude" with a capital letter is not accepted.
    expect_failure(connect("Claude", "gw.example", true), "MCP_UNSUPPORTED_CLIENT");

    write_file(entry_file(client.id), client.id == "claude" ? "{\"mcpServers\": " : "[mcp_servers\n");
    expect_failure(inspect(client.id, "gw.example"), "MCP_CONFIG_PARSE_FAILED");
    expect_failure(connect(client.id, "gw.example", true), "MCP_CONFIG_PARSE_FAILED");
    std::filesystem::remove(entry_file(client.id));
    std::filesystem::create_directories(entry_file(client.id));
    expect_failure(inspect(client.id, "gw.example"), "MCP_CONFIG_READ_FAILED");
    expect_failure(connect(client.id, "gw.example", true), "MCP_CONFIG_READ_FAILED");

    EXPECT_THAT(calls(client.id), IsEmpty());
}

TEST_P(EveryClient, ARegistrationStillRunningAtTheLimitIsKilled)
{
    auto const& client = GetParam();
    // The hang is keyed to the normalised URL, so the first add hangs.
    install(client.id, Behaviour { .hanging_url = "https://gw.example/mcp" });
    // connect_mcp_blocking is called directly so that the one-second limit can be passed in;
    // through the dispatcher the test would wait far longer.
    auto const result = tools::connect_mcp_blocking(
        McpConnectInput { client.id, "gw.example", false }, store::Language::English, std::chrono::seconds(1));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The MCP connection timed out. Complete browser authentication and try again.");
    pid_t const pid = std::stoi(read_file(m_home / "hung.pid"));
    errno = 0;
    // Signal 0 only tests whether the pid exists. ESRCH means the process is gone entirely; a
    // killed but unreaped child would still be found.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "the program was killed and reaped";
    EXPECT_FALSE(std::filesystem::exists(settings_file()));

    auto const korean = tools::connect_mcp_blocking(
        McpConnectInput { client.id, "gw.example", false }, store::Language::Korean, std::chrono::seconds(1));
    ASSERT_FALSE(korean);
    EXPECT_EQ(korean.error(), "MCP 연결 시간이 초과되었습니다. 브라우저 인증을 완료한 뒤 다시 시도해 주세요.");
}

// The generator names each instance after the client id, so the tests appear as .../claude and
// .../codex.
INSTANTIATE_TEST_SUITE_P(Clients, EveryClient,
    testing::Values(Client { "claude", "user" }, Client { "codex", "global" }),
    [](auto const& info) { return info.param.id; });

// ---- replacing an entry ------------------------------------------------------------------------

constexpr char const* OLD_STORED = "https://old.example/mcp/"; // kept as stored, not normalised
// The normalised form of "gw.example", which every add below is expected to register.
constexpr char const* NEW_URL = "https://gw.example/mcp";

TEST_F(McpCommands, ClaudeReplacementRemovesTheOldEntryThenAdds)
{
    install("claude");
    write_earlier_settings();
    write_entry("claude", OLD_STORED);

    auto const answer = connect("claude", "gw.example", true);
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload, result_json(Client { "claude", "user" }, NEW_URL, "replaced"));
    // For Claude the old entry is removed before the add, in that order; the fake's remove empties
    // mcpServers.
    EXPECT_THAT(calls("claude"), ElementsAre("mcp|remove|--scope|user|lumetra|", add_call("claude", NEW_URL)));
    EXPECT_EQ(json::parse(inspect("claude", "gw.example").payload)["state"], "same");
    expect_connection_saved("claude", NEW_URL);
}

TEST_F(McpCommands, CodexReplacementOnlyAdds)
{
    install("codex");
    write_earlier_settings();
    write_entry("codex", OLD_STORED);

    auto const answer = connect("codex", "gw.example", true);
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload, result_json(Client { "codex", "global" }, NEW_URL, "replaced"));
    // Codex is called once with add, and no remove is run.
    EXPECT_THAT(calls("codex"), ElementsAre(add_call("codex", NEW_URL)));
    EXPECT_EQ(json::parse(inspect("codex", "gw.example").payload)["state"], "same");
    expect_connection_saved("codex", NEW_URL);
}

TEST_F(McpCommands, CodexHomeIsWhereTheEntryIsLookedFor)
{
    install("codex");
    ::setenv("CODEX_HOME", (m_home / "profile").c_str(), 1);
    // The entry is planted in ~/.codex while CODEX_HOME points elsewhere, so nothing is found
    // there and the add needs no confirmation.
    write_entry("codex", NEW_URL); // in ~/.codex, which CODEX_HOME overrides

    auto const answer = connect("codex", "gw.example", false);
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(json::parse(answer.payload)["status"], "added");
    EXPECT_EQ(read_file(m_home / "profile/config.toml"), "[mcp_servers.lumetra]\nurl = \"https://gw.example/mcp\"\n");
    EXPECT_EQ(json::parse(inspect("codex", "gw.example").payload)["state"], "same");
}

TEST_F(McpCommands, AFailingClaudeRemovalStopsBeforeAnyAdd)
{
    install("claude", Behaviour { .fail_remove = true });
    write_entry("claude", OLD_STORED);

    expect_failure(connect("claude", "gw.example", true, "en"), "Could not remove the existing Claude MCP connection.");
    expect_failure(connect("claude", "gw.example", true, "ko"), "기존 Claude MCP 연결을 제거하지 못했습니다.");
    // Both attempts stop at the failed remove, so the log holds two removes and no add.
    EXPECT_THAT(calls("claude"), ElementsAre("mcp|remove|--scope|user|lumetra|", "mcp|remove|--scope|user|lumetra|"));
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(McpCommands, AFailingClaudeAddPutsTheStoredEntryBack)
{
    // Only the new URL fails, so putting the old one back succeeds.
    install("claude", Behaviour { .failing_url = NEW_URL });
    write_entry("claude", OLD_STORED);

    expect_failure(connect("claude", "gw.example", true, "en"),
        "The new MCP connection failed, so the previous Claude connection was restored.");
    EXPECT_THAT(calls("claude"),
        ElementsAre("mcp|remove|--scope|user|lumetra|", add_call("claude", NEW_URL), add_call("claude", OLD_STORED)));
    auto const status = json::parse(inspect("claude", "old.example").payload);
    EXPECT_EQ(status["existingUrl"], OLD_STORED);
    EXPECT_EQ(status["state"], "same");
    EXPECT_FALSE(std::filesystem::exists(settings_file()));

    // The restore left the old entry in place, so the Korean run goes through the same remove,
    // failed add and restore.
    expect_failure(
        connect("claude", "gw.example", true, "ko"), "새 MCP 연결에 실패해 기존 Claude 연결을 복원했습니다.");
}

TEST_F(McpCommands, WhenPuttingTheOldClaudeEntryBackFailsTooTheUserIsToldToCheck)
{
    install("claude", Behaviour { .fail_every_add = true });
    write_entry("claude", OLD_STORED);

    expect_failure(connect("claude", "gw.example", true, "en"),
        "Both the new MCP connection and restoration of the previous Claude connection failed. Check the Claude MCP "
        "settings manually.");
    EXPECT_THAT(calls("claude"),
        ElementsAre("mcp|remove|--scope|user|lumetra|", add_call("claude", NEW_URL), add_call("claude", OLD_STORED)));
    // Remove emptied mcpServers and both adds failed, so no entry is left.
    EXPECT_EQ(json::parse(inspect("claude", "gw.example").payload)["state"], "absent") << "the old entry is gone";

    // The old entry is written again so that the Korean run also meets a different entry and takes
    // the replace path.
    write_entry("claude", OLD_STORED);
    expect_failure(connect("claude", "gw.example", true, "ko"),
        "새 MCP 연결과 기존 Claude 연결 복원에 모두 실패했습니다. Claude MCP 설정을 직접 확인해 주세요.");
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(McpCommands, AFailingAddWithoutAPreviousEntryIsARegistrationFailure)
{
    for (auto const* client : { "claude", "codex" }) {
        install(client, Behaviour { .fail_every_add = true });
        expect_failure(connect(client, "gw.example", false, "en"), "Could not complete the MCP registration command.");
        expect_failure(connect(client, "gw.example", false, "ko"), "MCP 등록 명령을 완료하지 못했습니다.");
        // Two calls per client, one per locale, each a single failed add with no retry.
        EXPECT_THAT(calls(client), ElementsAre(add_call(client, NEW_URL), add_call(client, NEW_URL))) << client;
    }
    // Codex gets no rollback: its entry stays as its program left it.
    write_entry("codex", OLD_STORED);
    auto const before = read_file(entry_file("codex"));
    // With a previous codex entry and replace confirmed, the failed add still gives the plain
    // registration failure, because codex has no remove to undo.
    expect_failure(connect("codex", "gw.example", true, "en"), "Could not complete the MCP registration command.");
    // Two logged calls come from the loop and one from this call.
    EXPECT_EQ(calls("codex").size(), 3U);
    EXPECT_EQ(read_file(entry_file("codex")), before);
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(McpCommands, AClaudeReplacementThatTimesOutPutsTheOldEntryBack)
{
    // The hang hits only the new URL, so the re-add of the old one can finish.
    install("claude", Behaviour { .hanging_url = NEW_URL });
    write_entry("claude", OLD_STORED);
    auto const result = tools::connect_mcp_blocking(
        McpConnectInput { "claude", "gw.example", true }, store::Language::English, std::chrono::seconds(1));
    ASSERT_FALSE(result);
    // A timed-out add is treated like a failed add: the old entry goes back, and the message is
    // the restore message rather than the timeout text.
    EXPECT_EQ(result.error(), "The new MCP connection failed, so the previous Claude connection was restored.");
    EXPECT_THAT(calls("claude"),
        ElementsAre("mcp|remove|--scope|user|lumetra|", add_call("claude", NEW_URL), add_call("claude", OLD_STORED)));
}

TEST_F(McpCommands, WithoutAHomeFolderTheInspectionFailsWithItsCode)
{
    if (!testing_support::can_drop_to_unlisted_user())
        GTEST_SKIP() << "needs root to become a user without a home folder";
    // In a forked child, where the runtime's threads do not exist: the body is called directly.
    EXPECT_TRUE(testing_support::run_without_home([] {
        auto const status = tools::inspect_mcp_connection("codex", "gw.example");
        // The child's result is this bool: the inspection must fail with MCP_HOME_NOT_FOUND, and
        // that code must be one the page knows.
        return !status && status.error() == "MCP_HOME_NOT_FOUND" && PAGE_TEXTS.contains(status.error());
    }));
}

TEST_F(McpCommands, ArgumentsAreReadBeforeAnyWork)
{
    install("claude");
    // replaceExisting is missing, so the input object is rejected as a whole.
    auto answer = call("connect_mcp",
        json { { "input", { { "client", "claude" }, { "endpoint", "gw.example" } } }, { "locale", "en" } });
    EXPECT_FALSE(answer.ok);
    EXPECT_THAT(answer.payload, testing::StartsWith("invalid args `input` for command `connect_mcp`"));
    // With input complete but locale absent, the error names the locale argument in full.
    answer = call("connect_mcp",
        json { { "input", { { "client", "claude" }, { "endpoint", "gw.example" }, { "replaceExisting", false } } } });
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload,
        "invalid args `locale` for command `connect_mcp`: command connect_mcp missing required key locale");
    // Argument errors stop before any program runs or anything is saved.
    EXPECT_THAT(calls("claude"), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(McpCommands, ASettingsFileThatIsADanglingLinkGetsItsTargetMade)
{
    install("codex");
    std::filesystem::create_directories(settings_file().parent_path());
    std::filesystem::create_directories(m_home / "synced");
    // The link is relative to the lumetra-tool folder, and three levels up is HOME, so it dangles
    // toward HOME/synced/settings.json.
    std::filesystem::create_symlink("../../../synced/settings.json", settings_file());
    auto const answer = connect("codex", "gw.example", false);
    ASSERT_TRUE(answer.ok) << answer.payload;
    // An empty notes array shows that the save succeeded through the dangling link.
    EXPECT_EQ(json::parse(answer.payload).at("notes"), json::array()) << answer.payload;
    EXPECT_TRUE(std::filesystem::is_symlink(settings_file()));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(m_home / "synced/settings.json")));
    // load_settings follows the same link and returns the saved MCP inputs.
    auto const loaded = call("load_settings", json::object());
    ASSERT_TRUE(loaded.ok) << loaded.payload;
    EXPECT_EQ(json::parse(loaded.payload).at("mcpTool"), "codex");
    EXPECT_EQ(json::parse(loaded.payload).at("mcpEndpoint"), "https://gw.example/mcp");
}

// A tool that only a slow login shell finds (a version manager set up in `.zprofile`): detection,
// which fills the first screen, gives up on the shell early; the MCP commands wait for it.
TEST_F(McpCommands, AProgramOnlyASlowLoginShellFindsIsUsedByTheMcpCommands)
{
    install("claude");
    auto const hidden = m_home / "only-the-shell-knows";
    std::filesystem::create_directories(hidden);
    // Moving the fake out of the scratch bin folder leaves the slow login shell as the only way to
    // find it.
    std::filesystem::rename(m_home / "bin/claude", hidden / "claude");
    // The shell sleeps six seconds before it adds the hidden folder to PATH.
    write_file(m_home / ".zprofile", "/bin/sleep 6\nexport PATH=\"" + hidden.string() + ":$PATH\"\n");

    auto const start = std::chrono::steady_clock::now();
    auto const detected = call("detect_tools", json::object());
    auto const detection_took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(detected.ok) << detected.payload;
    // The test expects claude as the first entry of the detection array.
    auto const claude = json::parse(detected.payload).at(0);
    EXPECT_EQ(claude.at("id"), "claude");
    EXPECT_TRUE(claude.at("path").is_null()) << claude.dump();
    EXPECT_FALSE(claude.at("installed").get<bool>());
    // Detection must give up on the six-second shell within eight seconds, and so reports claude
    // as not installed.
    EXPECT_LT(detection_took, std::chrono::seconds(8)) << "detection waited for the slow shell";
    std::cout << "detection with a 6 s login shell answered in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(detection_took).count() << " ms\n";

    // Unlike detection, inspection waits for the shell and finds the program.
    auto const inspected = inspect("claude", "gw.example");
    ASSERT_TRUE(inspected.ok) << inspected.payload;
    EXPECT_TRUE(json::parse(inspected.payload).at("installed").get<bool>()) << inspected.payload;

    auto const connected = connect("claude", "gw.example", false);
    ASSERT_TRUE(connected.ok) << connected.payload;
    EXPECT_EQ(json::parse(connected.payload).at("status"), "added");
    // The call log is still written to $HOME/claude.calls, whichever folder the program was run
    // from.
    EXPECT_THAT(calls("claude"), ElementsAre(add_call("claude", "https://gw.example/mcp")));
}

} // namespace
} // namespace lumetra::app

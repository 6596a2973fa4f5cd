/*
 * Tests the route from a page call to the shell. route_page_call takes a JSON message from the
 * page, checks the command against the window's permission list, runs built-in window and opener
 * commands on a ShellHost, and passes other names on to the dispatcher. Each answer comes back
 * through a Responder as an ok flag and a payload: JSON on success, plain text on refusal.
 * RecordingHost keeps the titles and URLs it was given, so a test can see whether a refused call
 * touched the host. The last test runs bridge_script's page-side code under Node.
 */
#include "shell/bridge.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <chrono>
#include <future>
#include <gmock/gmock.h>

#include <gtest/gtest.h>

namespace lumetra::shell {
namespace {

using testing::HasSubstr;

constexpr std::array<std::uint8_t, 1> BYTE { 0 };
// One index.html of a single byte is enough for build_app_context, which refuses a table without
// /index.html; the content itself is never read here.
constexpr std::array<EmbeddedAsset, 1> PAGE { EmbeddedAsset { "/index.html", BYTE, 1 } };

// Records what the page asked of the window instead of touching one.
class RecordingHost final : public ShellHost {
public:
    Result<void> set_window_title(std::string_view, std::string const& title) override
    {
        titles.push_back(title);
        return {};
    }
    Result<std::string> window_title(std::string_view) override
    {
        // Answers "initial" until a title is set and the newest title after that, so set_title
        // followed by title reads back what was set.
        return titles.empty() ? std::string("initial") : titles.back();
    }
    Result<void> open_url(std::string const& url) override
    {
        urls.push_back(url);
        // A URL containing "unreachable" is still recorded but reported as failed, so a test can
        // see the handler's error reach the page.
        if (url.find("unreachable") != std::string::npos)
            return fail("failed to open " + url + ": no handler");
        return {};
    }

    std::vector<std::string> titles;
    std::vector<std::string> urls;
};

struct Answer {
    bool ok = false;
    std::string payload;
};

class Bridge : public testing::Test {
protected:
    void SetUp() override
    {
        auto built = build_app_context(PAGE);
        ASSERT_TRUE(built) << built.error();
        m_context = std::move(*built);
    }

    // Sends one call as the page script would and returns its answer: the shell's own answers come at
    // once, the dispatcher's may come from a task.
    std::optional<Answer> call(std::string_view message)
    {
        // The promise is held through a shared_ptr because the responder's copy of it may run from
        // a task on another thread, so it must not refer to this frame's locals.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        app::Responder responder([promise](bool ok, std::string payload) {
            promise->set_value(Answer { ok, std::move(payload) });
        });
        route_page_call(m_context, "main", host, message, responder);
        // The 60-second limit turns a call that never answers into nullopt, and so into a failed
        // assertion instead of a hung test.
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            return std::nullopt;
        return future.get();
    }

    Answer rejected(std::string_view message)
    {
        auto answer = call(message);
        EXPECT_TRUE(answer) << message;
        EXPECT_FALSE(answer && answer->ok) << message;
        // On timeout an empty Answer is returned, and its empty payload then fails the caller's
        // comparison.
        return answer.value_or(Answer {});
    }

    RecordingHost host;

private:
    AppContext m_context;
};

TEST_F(Bridge, SetTitleRetitlesTheWindowAndAnswersNull)
{
    auto answer
        = call(R"({"name":"plugin:window|set_title","args":{"label":"main","value":"Lumetra coding tool setup"}})");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->payload, "null");
    EXPECT_THAT(host.titles, testing::ElementsAre("Lumetra coding tool setup"));

    answer = call(R"({"name":"plugin:window|title","args":{"label":"main"}})");
    ASSERT_TRUE(answer);
    // The title comes back as a JSON string, quotes included, while set_title answered with JSON
    // null.
    EXPECT_EQ(answer->payload, R"("Lumetra coding tool setup")");
}

struct RefusalCase {
    std::string_view message;
    std::string_view text;
};

class BridgeRefusal : public Bridge, public testing::WithParamInterface<RefusalCase> { };

TEST_P(BridgeRefusal, AnswersWithAPlainTextAndDoesNothing)
{
    auto const [message, text] = GetParam();
    EXPECT_EQ(rejected(message).payload, text);
    // Both lists stay empty, which shows that every refusal happens before the host is called.
    EXPECT_TRUE(host.titles.empty());
    EXPECT_TRUE(host.urls.empty());
}

// Cases cover an unknown name, a name whose trailing space is not trimmed, built-ins outside the
// grant, missing or mistyped arguments, a label other than main, a URL outside the opener scope,
// choosing the opening program, and messages that are not a name plus an args object.
INSTANTIATE_TEST_SUITE_P(Cases, BridgeRefusal,
    testing::Values(RefusalCase { R"({"name":"nope","args":{}})", "Command nope not found" },
        RefusalCase { R"({"name":"detect_tools ","args":{}})", "Command detect_tools  not found" },
        RefusalCase { R"({"name":"plugin:window|set_size","args":{"label":"main"}})",
            "plugin:window|set_size not allowed: it is not in the permission list of window `main`" },
        RefusalCase { R"({"name":"plugin:opener|open_path","args":{"path":"/etc"}})",
            "plugin:opener|open_path not allowed: it is not in the permission list of window `main`" },
        RefusalCase { R"({"name":"plugin:window|is_maximized","args":{"label":"main"}})",
            "plugin:window|is_maximized not allowed: it is not in the permission list of window `main`" },
        RefusalCase { R"({"name":"plugin:window|set_title","args":{"label":"main"}})",
            "invalid args `value` for command `set_title`: command set_title missing required key value" },
        RefusalCase { R"({"name":"plugin:window|set_title","args":{"label":"main","value":7}})",
            "invalid args `value` for command `set_title`: invalid type: number, expected a string" },
        RefusalCase {
            R"({"name":"plugin:window|set_title","args":{"label":"other","value":"x"}})", "window not found: other" },
        RefusalCase { R"({"name":"plugin:opener|open_url","args":{"url":"file:///etc/passwd"}})",
            "URL `file:///etc/passwd` refused: only mailto:, tel:, http:// and https:// URLs may be opened" },
        RefusalCase { R"({"name":"plugin:opener|open_url","args":{"url":"https://example.com/","with":"/bin/sh"}})",
            "open_url: choosing the program that opens a URL is not allowed" },
        RefusalCase { R"({"name":"plugin:opener|open_url","args":{}})",
            "invalid args `url` for command `open_url`: command open_url missing required key url" },
        RefusalCase { "not json", R"(malformed page call: expected {"name": text, "args": object})" },
        RefusalCase { R"({"args":{}})", R"(malformed page call: expected {"name": text, "args": object})" }));

// The grant lists only what the shell implements: each granted command runs, none is refused as
// allowed but unsupported.
TEST_F(Bridge, RunsEveryGrantedCommand)
{
    // Each message carries label, value and url at once, so whichever key a command requires is
    // present, and the extra keys must not cause a refusal.
    for (auto const name : resolved_builtin_commands()) {
        auto const message = nlohmann::json {
            { "name", name },
            { "args", { { "label", "main" }, { "value", "Lumetra" }, { "url", "https://example.com/" } } },
        }.dump();
        auto const answer = call(message);
        ASSERT_TRUE(answer) << name;
        EXPECT_TRUE(answer->ok) << name << ": " << answer->payload;
    }
    // One title and one URL in all: set_title and open_url each ran once, and title only reads.
    EXPECT_THAT(host.titles, testing::ElementsAre("Lumetra"));
    EXPECT_THAT(host.urls, testing::ElementsAre("https://example.com/"));
}

TEST_F(Bridge, OpenUrlHandsAllowedUrlsToTheDefaultHandler)
{
    auto answer = call(R"({"name":"plugin:opener|open_url","args":{"url":"https://example.com/download"}})");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->payload, "null");

    // The handler's own failure reaches the page as the rejection text.
    EXPECT_EQ(rejected(R"({"name":"plugin:opener|open_url","args":{"url":"mailto:unreachable@example.com"}})").payload,
        "failed to open mailto:unreachable@example.com: no handler");
    // The failing URL was recorded too, so its rejection came from the host and not from the scope
    // check.
    EXPECT_THAT(host.urls, testing::ElementsAre("https://example.com/download", "mailto:unreachable@example.com"));
}

TEST_F(Bridge, OtherNamesReachTheDispatcher)
{
    // The dispatcher's own argument error shows that the call arrived there with its name and arguments.
    EXPECT_EQ(rejected(R"({"name":"restore_setup","args":{"tool":"codex"}})").payload,
        "invalid args `locale` for command `restore_setup`: command restore_setup missing required key locale");
}

// The page-side half of the bridge, run in Node against a stand-in for WebKit's message handler.
TEST(BridgeScript, InvokeResolvesWithJsonAndRejectsWithPlainText)
{
    // The folder name carries the process id so that concurrent test runs do not write the same
    // harness.
    auto const folder = std::filesystem::temp_directory_path() / ("bridge-script-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto const harness = folder / "harness.js";
    {
        std::ofstream out(harness);
        // The handler's promise resolves to text led by 1 followed by JSON for success, or by 0
        // followed by plain text for a refusal, and rejects with an Error for any other name;
        // bridge_script's output comes after it, so the handler exists before that script runs.
        out << R"js(
const posted = [];
globalThis.window = globalThis;
window.webkit = { messageHandlers: { lumetra: { postMessage(message) {
  posted.push(JSON.parse(message));
  const { name } = JSON.parse(message);
  if (name === "ok") return Promise.resolve('1{"a":[1,"x"]}');
  if (name === "fail") return Promise.resolve("0Command fail not found");
  return Promise.reject(new Error("transport broke"));
} } } };
)js" << bridge_script("main")
            << R"js(
const settle = (p) => p.then((v) => ({ resolved: v }), (e) => ({ rejected: e, type: typeof e }));
(async () => {
  const results = [
    await settle(window.__LUMETRA__.invoke("ok", { b: 2 })),
    await settle(window.__LUMETRA__.invoke("fail")),
    await settle(window.__LUMETRA__.invoke("other", {})),
  ];
  window.__LUMETRA__ = null;
  console.log(JSON.stringify({ results, posted, label: window.__LUMETRA__.windowLabel }));
})();
)js";
    }
    // stderr is merged so that a Node error shows up in the failure message of the exit-status
    // check.
    auto const command = "node " + harness.string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> buffer {};
    while (auto read = std::fread(buffer.data(), 1, buffer.size(), pipe))
        output.append(buffer.data(), read);
    // pclose reports zero only when node ran and exited normally.
    EXPECT_EQ(pclose(pipe), 0) << output;
    std::filesystem::remove_all(folder);

    // With exceptions off, output that is not JSON yields a discarded value, which the next
    // assertion reports together with the raw text.
    auto const result = nlohmann::json::parse(output, nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << output;
    EXPECT_EQ(result["results"][0], nlohmann::json::parse(R"({"resolved":{"a":[1,"x"]}})"));
    EXPECT_EQ(result["results"][1], nlohmann::json::parse(R"({"rejected":"Command fail not found","type":"string"})"));
    // A broken transport rejects with the Error's message as a string, the same shape as a
    // refusal.
    EXPECT_EQ(result["results"][2], nlohmann::json::parse(R"({"rejected":"transport broke","type":"string"})"));
    // Arguments left out travel as an empty object; the marker cannot be replaced by the page.
    EXPECT_EQ(result["posted"][1], nlohmann::json::parse(R"({"name":"fail","args":{}})"));
    // A label of main means the earlier null assignment to __LUMETRA__ had no effect; had it taken
    // effect, reading windowLabel would have thrown and nothing would have been printed.
    EXPECT_EQ(result["label"], "main");
}

} // namespace
} // namespace lumetra::shell

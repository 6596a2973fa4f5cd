/*
 * Runs dispatch_command end to end with recorded calls. Each RecordedCall ties a Responder to a
 * promise, so a test can see whether the command answered, what it sent and from which thread.
 * Names that match no command come back with a false result and an unused responder. Of the known
 * commands here, load_settings answers before dispatch_command returns, and the others answer
 * later from a worker thread. The failure table fixes, per command, which argument is read first
 * and the exact text sent back, and the fixture points HOME at an empty scratch folder so commands
 * that get past their arguments find no real settings.
 */
#include "app/dispatch.hpp"

#include "platform/keychain_memory.hpp"
#include "store/key_store.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/scratch_environment.hpp"

namespace {

using lumetra::app::CommandCall;
using lumetra::app::dispatch_command;
using lumetra::app::Responder;
using nlohmann::json;

// What the responder was handed, plus the id of the thread that called it, so a test can tell an
// answer given during dispatch from one sent by a worker.
struct Delivered {
    bool ok = false;
    std::string payload;
    std::thread::id thread;
};

// A call whose answer lands in a promise, with the thread that delivered it.
struct RecordedCall {
    // Member order matters: the promise is built first so that future and call can use it in their
    // initialisers. The responder's lambda holds its own copy of the shared_ptr, so the promise
    // lives as long as the responder does, even past this object.
    std::shared_ptr<std::promise<Delivered>> promise = std::make_shared<std::promise<Delivered>>();
    std::future<Delivered> future = promise->get_future();
    CommandCall call;

    RecordedCall(std::string name, json args)
        : call { std::move(name), std::move(args), Responder([promise = promise](bool ok, std::string payload) {
                    // A promise can be fulfilled once; a responder called a second time would make
                    // set_value throw std::future_error.
                    promise->set_value(Delivered { ok, std::move(payload), std::this_thread::get_id() });
                }) }
    {
    }

    // A zero-length wait only polls: it is true only if the answer was already delivered when this
    // runs.
    [[nodiscard]] bool answered_now() const
    {
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    // Gives up after 20 seconds with nullopt, so a command that never answers fails the test
    // instead of hanging it. future.get() can be called only once, so call wait() at most once per
    // RecordedCall.
    [[nodiscard]] std::optional<Delivered> wait()
    {
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            return std::nullopt;
        return future.get();
    }
};

// Every command that reaches its body here reads an empty temporary home, never the real one.
class Dispatch : public testing::Test {
protected:
    // HOME is replaced for the whole process with the scratch folder, which the members have
    // already created by the time SetUp runs.
    void SetUp() override { ::setenv("HOME", m_home.path().c_str(), 1); }

private:
    lumetra::testing_support::EnvironmentGuard m_environment;
    lumetra::testing_support::ScratchFolder m_home;
};

class UnknownCommand : public testing::TestWithParam<std::string_view> { };

// Matching is exact on the whole name: a change of case, a leading or trailing space, an extra or
// missing letter, a newline or an embedded NUL each make the name unknown. Such a call gets a
// false result, and its responder is never used.
TEST_P(UnknownCommand, IsGivenBackUnanswered)
{
    RecordedCall recorded(std::string(GetParam()), json::object());
    EXPECT_FALSE(dispatch_command(recorded.call));
    EXPECT_FALSE(recorded.call.responder.answered());
    EXPECT_EQ(recorded.call.name, GetParam()); // the shell still has the name for its "not found" answer
}

// The last value is built with an explicit length of 14, so the NUL stays part of the name; a
// plain literal would end before it.
INSTANTIATE_TEST_SUITE_P(Names, UnknownCommand,
    testing::Values("Detect_tools", "detect_Tools", "detect_tools ", " detect_tools", "load_setting_", "restore_setuP",
        "apply_setups", "", "plugin:window|set_title", "inspect_running_process", "inspect_running_processes\n",
        std::string_view("load_settings\0", 14)));

// One command, its raw argument text, and the exact failure payload the responder must receive.
struct ArgumentFailure {
    std::string_view command;
    std::string_view args;
    std::string_view message;
};

// Lets gtest print a failing case as its command and arguments rather than as raw bytes.
void PrintTo(ArgumentFailure const& failure, std::ostream* out)
{
    *out << failure.command << ' ' << failure.args;
}

// Derives from Dispatch so that cases which pass their argument checks still run against the
// scratch HOME.
class ArgumentFailures : public Dispatch, public testing::WithParamInterface<ArgumentFailure> { };

// Only load_settings waits on nothing; every other command answers from a task.
bool is_task_command(std::string_view name)
{
    return name != "load_settings";
}

// answered_now is checked before wait(), since only then can it show the answer arrived before
// dispatch_command returned. The thread check then tells an immediate command from a task.
TEST_P(ArgumentFailures, AnswerWithTheArgumentError)
{
    auto const& [command, args, message] = GetParam();
    RecordedCall recorded(std::string(command), json::parse(args));
    ASSERT_TRUE(dispatch_command(recorded.call));
    if (!is_task_command(command)) {
        EXPECT_TRUE(recorded.answered_now()) << "an immediate command answers before the dispatcher returns";
    }
    auto delivered = recorded.wait();
    ASSERT_TRUE(delivered) << "no answer";
    EXPECT_FALSE(delivered->ok);
    EXPECT_EQ(delivered->payload, message);
    if (is_task_command(command)) {
        EXPECT_NE(delivered->thread, std::this_thread::get_id()) << "a task answers from a worker thread";
    } else {
        EXPECT_EQ(delivered->thread, std::this_thread::get_id());
    }
}

// SETUP_FIELDS holds the four string fields of a setup input without braces, so setup_args can
// append requiresOpenaiAuth and modelIds variants after them. PROCESS has no isApp and no closing
// brace; STOP_WITHOUT_IS_APP supplies the brace.
constexpr std::string_view SETUP_FIELDS = R"("tool":"codex","endpoint":"https://e","apiKey":"k","model":"m")";
constexpr std::string_view PROCESS = R"({"program":"codex","name":"Codex","pid":10,"startedAt":5,"executable":"/c")";

// Doubled braces are literal braces for fmt. For example, setup_args("", "") gives
// {"input":{"tool":"codex",…,"model":"m"}}, with neither requiresOpenaiAuth nor locale. The
// default rest adds "locale":"en" after the input object, beside it rather than inside.
std::string setup_args(std::string_view input_tail, std::string_view rest = R"(,"locale":"en")")
{
    return fmt::format(R"({{"input":{{{}{}}}{}}})", SETUP_FIELDS, input_tail, rest);
}

// Every text stays alive for the whole run: the cases hold views into these.
std::string const SETUP_WITHOUT_LOCALE = setup_args(R"(,"requiresOpenaiAuth":true)", "");
std::string const SETUP_NULL_MODEL_IDS = setup_args(R"(,"requiresOpenaiAuth":true,"modelIds":null)");
std::string const SETUP_BAD_AUTH = setup_args(R"(,"requiresOpenaiAuth":"yes")");
std::string const SETUP_WITHOUT_AUTH = setup_args("");
// fmt::format is given no arguments here; it only turns the doubled braces into single ones.
std::string const STOP_NEGATIVE_PID = fmt::format(
    R"({{"tool":"codex","approved":[{{"program":"codex","name":"Codex","pid":-1,"startedAt":5,"executable":"/c","isApp":false}}],"force":false}})");
std::string const STOP_NULL_STARTED = fmt::format(
    R"({{"tool":"codex","approved":[{{"program":"codex","name":"Codex","pid":1,"startedAt":null,"executable":"/c","isApp":false}}],"force":false}})");
std::string const STOP_WITHOUT_IS_APP = fmt::format(R"({{"tool":"codex","approved":[{}}}],"force":true}})", PROCESS);
// Five elements, one short of the six that a RunningProcess array needs.
std::string const STOP_SHORT_ARRAY = R"({"tool":"codex","approved":[["codex","Codex",1,2,"/c"]],"force":true})";

// Within a command, arguments are read in the order of each group's heading comment, and the first
// failure is the one sent back. verify_endpoint with every key but locale reports locale, and a
// stop with an unknown tool and no force reports force, not the tool. Reader errors keep their own
// text after the "invalid args" prefix, such as "missing field `isApp`" inside approved.
INSTANTIATE_TEST_SUITE_P(EveryCommand, ArgumentFailures,
    testing::Values(
        // restore_setup: tool, locale
        ArgumentFailure { "restore_setup", "{}",
            "invalid args `tool` for command `restore_setup`: command restore_setup missing required key tool" },
        ArgumentFailure { "restore_setup", R"({"tool":"codex"})",
            "invalid args `locale` for command `restore_setup`: command restore_setup missing required key locale" },
        ArgumentFailure { "restore_setup", R"({"tool":5,"locale":"en"})",
            "invalid args `tool` for command `restore_setup`: invalid type: integer `5`, expected a string" },
        ArgumentFailure { "restore_setup", R"({"tool":"codex","locale":null})",
            "invalid args `locale` for command `restore_setup`: invalid type: null, expected a string" },
        // inspect_mcp_connection: client, endpoint
        ArgumentFailure { "inspect_mcp_connection", R"({"endpoint":"e"})",
            "invalid args `client` for command `inspect_mcp_connection`: command inspect_mcp_connection missing "
            "required key client" },
        ArgumentFailure { "inspect_mcp_connection", R"({"client":"codex","endpoint":["e"]})",
            "invalid args `endpoint` for command `inspect_mcp_connection`: invalid type: sequence, expected a "
            "string" },
        // verify_endpoint: endpoint, apiKey, locale
        ArgumentFailure { "verify_endpoint", R"({"apiKey":"k","locale":"en"})",
            "invalid args `endpoint` for command `verify_endpoint`: command verify_endpoint missing required key "
            "endpoint" },
        ArgumentFailure { "verify_endpoint", R"({"endpoint":"e","api_key":"k","locale":"en"})",
            "invalid args `apiKey` for command `verify_endpoint`: command verify_endpoint missing required key "
            "apiKey" },
        ArgumentFailure { "verify_endpoint", R"({"endpoint":"e","apiKey":true,"locale":"en"})",
            "invalid args `apiKey` for command `verify_endpoint`: invalid type: boolean `true`, expected a string" },
        ArgumentFailure { "verify_endpoint", R"({"endpoint":"e","apiKey":"k"})",
            "invalid args `locale` for command `verify_endpoint`: command verify_endpoint missing required key "
            "locale" },
        // apply_setup: input, locale
        ArgumentFailure { "apply_setup", R"({"locale":"en"})",
            "invalid args `input` for command `apply_setup`: command apply_setup missing required key input" },
        ArgumentFailure { "apply_setup", SETUP_WITHOUT_LOCALE,
            "invalid args `locale` for command `apply_setup`: command apply_setup missing required key locale" },
        ArgumentFailure { "apply_setup", SETUP_NULL_MODEL_IDS,
            "invalid args `input` for command `apply_setup`: invalid type: null, expected a sequence" },
        ArgumentFailure { "apply_setup", SETUP_BAD_AUTH,
            R"(invalid args `input` for command `apply_setup`: invalid type: string "yes", expected a boolean)" },
        ArgumentFailure { "apply_setup", SETUP_WITHOUT_AUTH,
            "invalid args `input` for command `apply_setup`: missing field `requiresOpenaiAuth`" },
        ArgumentFailure { "apply_setup", R"({"input":["codex","e","k","m"],"locale":"en"})",
            "invalid args `input` for command `apply_setup`: invalid length 4, expected struct SetupInput with 6 "
            "elements" },
        ArgumentFailure { "apply_setup", R"({"input":["codex","e","k","m",true,[],null],"locale":"en"})",
            "invalid args `input` for command `apply_setup`: invalid length 7, expected fewer elements in array" },
        ArgumentFailure { "apply_setup", R"({"input":"codex","locale":"en"})",
            R"(invalid args `input` for command `apply_setup`: invalid type: string "codex", expected struct SetupInput)" },
        // connect_mcp: input, locale
        ArgumentFailure { "connect_mcp", R"({"locale":"en"})",
            "invalid args `input` for command `connect_mcp`: command connect_mcp missing required key input" },
        ArgumentFailure { "connect_mcp", R"({"input":{"client":"codex","endpoint":"e"},"locale":"en"})",
            "invalid args `input` for command `connect_mcp`: missing field `replaceExisting`" },
        ArgumentFailure { "connect_mcp", R"({"input":["codex","e"],"locale":"en"})",
            "invalid args `input` for command `connect_mcp`: invalid length 2, expected struct McpConnectInput with "
            "3 elements" },
        ArgumentFailure { "connect_mcp", R"({"input":["codex","e",true,true],"locale":"en"})",
            "invalid args `input` for command `connect_mcp`: invalid length 4, expected fewer elements in array" },
        ArgumentFailure { "connect_mcp", R"({"input":["codex","e",true],"locale":1.5})",
            "invalid args `locale` for command `connect_mcp`: invalid type: floating point `1.5`, expected a "
            "string" },
        ArgumentFailure { "connect_mcp", R"({"input":["codex","e",true]})",
            "invalid args `locale` for command `connect_mcp`: command connect_mcp missing required key locale" },
        // stop_running_processes: tool, approved, force
        ArgumentFailure { "stop_running_processes", R"({"approved":[],"force":false})",
            "invalid args `tool` for command `stop_running_processes`: command stop_running_processes missing "
            "required key tool" },
        ArgumentFailure { "stop_running_processes", R"({"tool":"codex","force":false})",
            "invalid args `approved` for command `stop_running_processes`: command stop_running_processes missing "
            "required key approved" },
        ArgumentFailure { "stop_running_processes", R"({"tool":"codex","approved":{},"force":false})",
            "invalid args `approved` for command `stop_running_processes`: invalid type: map, expected a sequence" },
        ArgumentFailure { "stop_running_processes", STOP_NEGATIVE_PID,
            "invalid args `approved` for command `stop_running_processes`: invalid value: integer `-1`, expected "
            "u32" },
        ArgumentFailure { "stop_running_processes", STOP_NULL_STARTED,
            "invalid args `approved` for command `stop_running_processes`: invalid type: null, expected u64" },
        ArgumentFailure { "stop_running_processes", STOP_WITHOUT_IS_APP,
            "invalid args `approved` for command `stop_running_processes`: missing field `isApp`" },
        ArgumentFailure { "stop_running_processes", STOP_SHORT_ARRAY,
            "invalid args `approved` for command `stop_running_processes`: invalid length 5, expected struct "
            "RunningProcess with 6 elements" },
        ArgumentFailure { "stop_running_processes", R"({"tool":"codex","approved":["x"],"force":false})",
            R"(invalid args `approved` for command `stop_running_processes`: invalid type: string "x", expected struct RunningProcess)" },
        ArgumentFailure { "stop_running_processes", R"({"tool":"codex","approved":[]})",
            "invalid args `force` for command `stop_running_processes`: command stop_running_processes missing "
            "required key force" },
        ArgumentFailure { "stop_running_processes", R"({"tool":"codex","approved":[],"force":"true"})",
            R"(invalid args `force` for command `stop_running_processes`: invalid type: string "true", expected a boolean)" },
        // inspect_running_processes: tool
        ArgumentFailure { "inspect_running_processes", "{}",
            "invalid args `tool` for command `inspect_running_processes`: command inspect_running_processes missing "
            "required key tool" },
        ArgumentFailure { "inspect_running_processes", R"({"tool":{"id":"codex"}})",
            "invalid args `tool` for command `inspect_running_processes`: invalid type: map, expected a string" },
        // A tool id is checked exactly, after every argument has been read and, for a setup, after the
        // input's texts.
        ArgumentFailure { "inspect_running_processes", R"({"tool":"Claude"})", "Unknown tool" },
        ArgumentFailure { "inspect_running_processes", R"({"tool":"chatgpt"})", "Unknown tool" },
        ArgumentFailure { "inspect_running_processes", R"({"tool":""})", "Unknown tool" },
        ArgumentFailure { "inspect_running_processes", R"({"tool":"codex "})", "Unknown tool" },
        ArgumentFailure { "stop_running_processes", R"({"tool":"vim","approved":[],"force":true})", "Unknown tool" },
        ArgumentFailure { "stop_running_processes", R"({"tool":"vim","approved":[]})",
            "invalid args `force` for command `stop_running_processes`: command stop_running_processes missing "
            "required key force" },
        ArgumentFailure { "restore_setup", R"({"tool":"Codex","locale":"en"})", "Unsupported tool: Codex" },
        ArgumentFailure { "restore_setup", R"({"tool":"vim","locale":"ko"})", "지원하지 않는 도구입니다: vim" },
        ArgumentFailure { "restore_setup", R"({"tool":"vim"})",
            "invalid args `locale` for command `restore_setup`: command restore_setup missing required key locale" },
        ArgumentFailure { "apply_setup",
            R"({"input":{"tool":"Codex","endpoint":"e","apiKey":"k","model":"m","requiresOpenaiAuth":false},"locale":"en"})",
            "Unsupported tool: Codex" },
        ArgumentFailure { "apply_setup",
            R"({"input":{"tool":"vim","endpoint":" ","apiKey":"k","model":"m","requiresOpenaiAuth":false},"locale":"ko"})",
            "엔드포인트 URL이 비어 있습니다" },
        ArgumentFailure { "apply_setup",
            R"({"input":{"tool":"vim","endpoint":"e","apiKey":"k","model":"m","requiresOpenaiAuth":false}})",
            "invalid args `locale` for command `apply_setup`: command apply_setup missing required key locale" }));

// "chatgpt" is a program a scan may report, but not a tool this command takes. The failure still
// counts as a dispatched call: it comes back through the responder, from a worker thread.
TEST_F(Dispatch, TaskCommandAnswersItsOwnResultFromAWorkerThread)
{
    RecordedCall recorded("inspect_running_processes", json::parse(R"({"tool":"chatgpt"})"));
    ASSERT_TRUE(dispatch_command(recorded.call));
    auto delivered = recorded.wait();
    ASSERT_TRUE(delivered);
    EXPECT_FALSE(delivered->ok);
    EXPECT_EQ(delivered->payload, "Unknown tool");
    EXPECT_NE(delivered->thread, std::this_thread::get_id());
}

TEST_F(Dispatch, SuccessAnswersAreCompactJsonInFieldOrder)
{
    // An empty approval stops nothing; what it reports depends on what else runs on this machine,
    // so only the form of the answer is checked.
    RecordedCall recorded("stop_running_processes", json::parse(R"({"tool":"opencode","approved":[],"force":false})"));
    ASSERT_TRUE(dispatch_command(recorded.call));
    auto delivered = recorded.wait();
    ASSERT_TRUE(delivered);
    ASSERT_TRUE(delivered->ok) << delivered->payload;
    // ordered_json keeps keys in the order they were read, so dumping it again matches the payload
    // only if the payload was compact JSON with keys in that order. Plain json would re-sort the
    // keys.
    auto const answer = nlohmann::ordered_json::parse(delivered->payload);
    EXPECT_EQ(answer.dump(), delivered->payload);
    std::vector<std::string> keys;
    for (auto const& [key, value] : answer.items())
        keys.push_back(key);
    // The order is fixed as remaining, errors, changed, and changed must be true exactly when
    // something still remains.
    EXPECT_EQ(keys, (std::vector<std::string> { "remaining", "errors", "changed" }));
    EXPECT_TRUE(answer["errors"].empty());
    EXPECT_EQ(answer["changed"].get<bool>(), !answer["remaining"].empty());
}

// Eight calls go out back to back before any is awaited, and each must get its own answer, so no
// task may be lost while others are still running. unique_ptr keeps each RecordedCall in place as
// the vector grows.
TEST_F(Dispatch, TasksStartedInQuickSuccessionAreAllAnswered)
{
    std::vector<std::unique_ptr<RecordedCall>> calls;
    for (int index = 0; index < 8; ++index) {
        calls.push_back(std::make_unique<RecordedCall>("apply_setup", json::parse(R"({"locale":"en"})")));
        ASSERT_TRUE(dispatch_command(calls.back()->call));
    }
    for (auto& recorded : calls) {
        auto delivered = recorded->wait();
        ASSERT_TRUE(delivered);
        EXPECT_EQ(delivered->payload,
            "invalid args `input` for command `apply_setup`: command apply_setup missing required key input");
    }
}

// With an empty home, load_settings still succeeds and answers with a JSON object, on the calling
// thread.
TEST_F(Dispatch, ImmediateCommandWithoutArgumentsAnswersBeforeReturning)
{
    RecordedCall recorded("load_settings", json::object());
    ASSERT_TRUE(dispatch_command(recorded.call));
    EXPECT_TRUE(recorded.answered_now());
    auto delivered = recorded.wait();
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->thread, std::this_thread::get_id());
    ASSERT_TRUE(delivered->ok) << delivered->payload;
    // Compact: printing the parsed answer again without indentation gives the same bytes.
    EXPECT_EQ(nlohmann::ordered_json::parse(delivered->payload).dump(), delivered->payload);
    EXPECT_TRUE(nlohmann::ordered_json::parse(delivered->payload).is_object());
}

TEST_F(Dispatch, ForgetSavedKeyWithNoKeySavedAnswersNull)
{
    // use_keychain points the key store at an in-memory keychain, so no system keychain is
    // touched; the call further down puts nullptr back.
    auto keychain = std::make_shared<lumetra::platform::MemoryKeychain>();
    lumetra::store::use_keychain(keychain);
    RecordedCall forget("forget_saved_key", json::object());
    ASSERT_TRUE(dispatch_command(forget.call));
    auto forgotten = forget.wait();
    ASSERT_TRUE(forgotten);
    EXPECT_NE(forgotten->thread, std::this_thread::get_id()) << "the keychain is never waited on by the caller";
    EXPECT_TRUE(forgotten->ok) << forgotten->payload;
    // With nothing saved, forgetting succeeds and the payload is the JSON literal null rather than
    // an error.
    EXPECT_EQ(forgotten->payload, "null");

    // A saved key comes back as a JSON text.
    ASSERT_TRUE(keychain->set_password("kr.perlwick.lumetra.tool", "api-key", "sk-\"1\"").has_value());
    RecordedCall load("load_saved_key", json::object());
    ASSERT_TRUE(dispatch_command(load.call));
    auto loaded = load.wait();
    // Resets the keychain before the remaining assertions, so a failure in them cannot leave the
    // in-memory keychain in place for later tests.
    lumetra::store::use_keychain(nullptr);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->ok) << loaded->payload;
    // The stored text comes back as a JSON string, so its inner quotes arrive escaped.
    EXPECT_EQ(loaded->payload, R"("sk-\"1\"")");
}

} // namespace

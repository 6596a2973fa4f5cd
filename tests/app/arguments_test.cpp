/*
 * Tests the JSON readers that turn command arguments into typed inputs: the setup, MCP-connect and
 * running-process readers and the generic read_argument. Each struct reader takes either an object
 * keyed by camelCase field names or an array holding the fields in declaration order. It returns
 * an expected-style value whose error names the first thing that did not fit. The error texts are
 * pinned exactly, because the dispatch tests show the same texts reaching the caller behind an
 * "invalid args" prefix.
 */
#include "app/arguments.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using lumetra::app::read_argument;
using lumetra::app::read_mcp_connect_input;
using lumetra::app::read_running_process;
using lumetra::app::read_setup_input;
using nlohmann::json;

// Unknown keys such as "extra" are skipped, and key matching is case-sensitive. "modelids" with a
// lowercase i is therefore just another unknown key: its integer 5 causes no error and model_ids
// stays empty.
TEST(ReadSetupInput, ObjectWithoutModelIdsHasAnEmptyListAndIgnoresOtherKeys)
{
    auto input = read_setup_input(json::parse(R"({"tool":"codex","endpoint":" https://e ","apiKey":"k",
        "model":"m","requiresOpenaiAuth":true,"extra":[1,2],"modelids":5})"));
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(input->tool, "codex");
    EXPECT_EQ(input->endpoint, " https://e "); // taken as sent; trimming is the command's business
    EXPECT_EQ(input->api_key, "k");
    EXPECT_EQ(input->model, "m");
    EXPECT_TRUE(input->requires_openai_auth);
    EXPECT_TRUE(input->model_ids.empty());
}

// In array form the fields run tool, endpoint, apiKey, model, requiresOpenaiAuth, then modelIds.
// The sixth may be left out, so five elements read and six read, while the failure cases below
// reject three and seven.
TEST(ReadSetupInput, ArrayOfFiveOrSixValuesInFieldOrder)
{
    auto five = read_setup_input(json::parse(R"(["claude","e","k","m",false])"));
    ASSERT_TRUE(five) << five.error();
    EXPECT_EQ(five->tool, "claude");
    EXPECT_FALSE(five->requires_openai_auth);
    EXPECT_TRUE(five->model_ids.empty());

    auto six = read_setup_input(json::parse(R"(["claude","e","k","m",true,["a","b"]])"));
    ASSERT_TRUE(six) << six.error();
    EXPECT_EQ(six->model_ids, (std::vector<std::string> { "a", "b" }));
}

// The array form of the MCP input has three slots in this order: client, endpoint,
// replaceExisting. ["claude","e",false] thus gives a false replace_existing.
TEST(ReadMcpConnectInput, ObjectAndArrayForms)
{
    auto object = read_mcp_connect_input(json::parse(R"({"client":"codex","endpoint":"e","replaceExisting":true})"));
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(object->client, "codex");
    EXPECT_TRUE(object->replace_existing);
    auto array = read_mcp_connect_input(json::parse(R"(["claude","e",false])"));
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->client, "claude");
    EXPECT_FALSE(array->replace_existing);
}

// pid is read as an unsigned 32-bit value and startedAt as an unsigned 64-bit value. The inputs
// are the top of each range (2^32−1 and 2^64−1), so any detour through a signed or narrower type
// would fail here.
TEST(ReadRunningProcess, TakesTheFullUnsignedRanges)
{
    auto process = read_running_process(json::parse(R"({"program":"codex","name":"Codex","pid":4294967295,
        "startedAt":18446744073709551615,"executable":"/a/Codex","isApp":false})"));
    ASSERT_TRUE(process) << process.error();
    EXPECT_EQ(process->pid, 4294967295u);
    EXPECT_EQ(process->started_at, 18446744073709551615ull);
    EXPECT_EQ(process->executable, "/a/Codex");
}

// program accepts exactly four spellings, compared byte for byte. A capitalised, empty, suffixed
// or unlisted name gets the variant error, which quotes the rejected text and lists the four in a
// fixed order.
TEST(ReadRunningProcess, TakesEveryProgramAScanGivesAndRefusesAnyOther)
{
    for (std::string_view const program : { "claude", "codex", "opencode", "chatgpt" }) {
        auto process = read_running_process(json { { "program", program }, { "name", "N" }, { "pid", 1u },
            { "startedAt", 1u }, { "executable", "/x" }, { "isApp", false } });
        ASSERT_TRUE(process) << program << ": " << process.error();
        EXPECT_EQ(process->program, program);
    }
    for (std::string_view const program : { "Codex", "", "chatgpt.app", "other" }) {
        auto process = read_running_process(json { { "program", program }, { "name", "N" }, { "pid", 1u },
            { "startedAt", 1u }, { "executable", "/x" }, { "isApp", false } });
        ASSERT_FALSE(process) << program;
        EXPECT_EQ(process.error(),
            fmt::format("unknown variant `{}`, expected one of `claude`, `codex`, `opencode`, `chatgpt`", program));
    }
}

// One input that must fail and the exact message it must give. Both fields are views into string
// literals, so they stay valid for the whole run.
struct ReaderFailure {
    std::string_view json_text;
    std::string_view message;
};

class SetupInputFailure : public testing::TestWithParam<ReaderFailure> { };

// The text is parsed before the reader sees it, so every json_text must itself be valid JSON; only
// the reader may fail.
TEST_P(SetupInputFailure, NamesWhatDidNotFit)
{
    auto const& [json_text, message] = GetParam();
    auto input = read_setup_input(json::parse(json_text));
    ASSERT_FALSE(input);
    EXPECT_EQ(input.error(), message);
}

// Cases cover a wrong top-level type, missing fields reported in declaration order, and an
// explicit null for modelIds, which fails unlike leaving the key out. They also cover a wrong
// element type inside modelIds, arrays too short or too long, and an escaped quote in a value that
// must not disturb the missing-field report.
INSTANTIATE_TEST_SUITE_P(Cases, SetupInputFailure,
    testing::Values(ReaderFailure { R"("codex")", R"(invalid type: string "codex", expected struct SetupInput)" },
        ReaderFailure { "null", "invalid type: null, expected struct SetupInput" },
        ReaderFailure { "7", "invalid type: integer `7`, expected struct SetupInput" },
        ReaderFailure { R"({"endpoint":"e"})", "missing field `tool`" },
        ReaderFailure {
            R"({"tool":"t","endpoint":"e","apiKey":"k","model":"m"})", "missing field `requiresOpenaiAuth`" },
        ReaderFailure { R"({"tool":"t","endpoint":"e","apiKey":"k","model":"m","requiresOpenaiAuth":1})",
            "invalid type: integer `1`, expected a boolean" },
        ReaderFailure { R"({"tool":"t","endpoint":"e","apiKey":"k","model":"m","requiresOpenaiAuth":true,
            "modelIds":null})",
            "invalid type: null, expected a sequence" },
        ReaderFailure { R"({"tool":"t","endpoint":"e","apiKey":"k","model":"m","requiresOpenaiAuth":true,
            "modelIds":["a",2.0]})",
            "invalid type: floating point `2.0`, expected a string" },
        ReaderFailure { R"(["t","e","k"])", "invalid length 3, expected struct SetupInput with 6 elements" },
        ReaderFailure { "[]", "invalid length 0, expected struct SetupInput with 6 elements" },
        ReaderFailure { R"(["t","e","k","m",true,[],"x"])", "invalid length 7, expected fewer elements in array" },
        ReaderFailure { R"(["t","e",{},"m",true])", "invalid type: map, expected a string" },
        ReaderFailure { R"({"tool":"say \"hi\""})", "missing field `endpoint`" }));

// read_pid splices the raw token into otherwise valid JSON and returns "ok" or the error text, so
// each check compares one string. Out-of-range integers (-1, 2^32) give "invalid value",
// non-integers give "invalid type", and 0 is accepted as the lower bound.
TEST(ReadRunningProcessFailure, UnsignedRangesAreChecked)
{
    auto const read_pid = [](std::string_view pid) {
        auto process = read_running_process(json::parse(fmt::format(
            R"({{"program":"codex","name":"Codex","pid":{},"startedAt":1,"executable":"/x","isApp":false}})", pid)));
        return process ? std::string("ok") : process.error();
    };
    EXPECT_EQ(read_pid("-1"), "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(read_pid("4294967296"), "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(read_pid("1.5"), "invalid type: floating point `1.5`, expected u32");
    EXPECT_EQ(read_pid("\"1\""), R"(invalid type: string "1", expected u32)");
    EXPECT_EQ(read_pid("0"), "ok");
}

// read_argument prefixes the key and command to any reader error. For an absent key it uses its
// own "command … missing required key …" wording rather than the struct readers' "missing field"
// text.
TEST(ReadArgument, MissingKeyAndWrongTypeUseTheCommandsOwnMessage)
{
    auto const args = json::parse(R"({"tool":"codex","force":"yes"})");
    auto tool = read_argument<std::string>(args, "inspect_running_processes", "tool");
    ASSERT_TRUE(tool) << tool.error();
    EXPECT_EQ(*tool, "codex");

    auto missing = read_argument<std::string>(args, "restore_setup", "locale");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
        "invalid args `locale` for command `restore_setup`: command restore_setup missing required key locale");

    auto mistyped = read_argument<bool>(args, "stop_running_processes", "force");
    ASSERT_FALSE(mistyped);
    EXPECT_EQ(mistyped.error(),
        R"(invalid args `force` for command `stop_running_processes`: invalid type: string "yes", expected a boolean)");

    // An argument object that is not an object at all reads as one with no keys.
    auto from_null = read_argument<std::string>(json(), "restore_setup", "tool");
    ASSERT_FALSE(from_null);
    EXPECT_EQ(from_null.error(),
        "invalid args `tool` for command `restore_setup`: command restore_setup missing required key tool");
}

} // namespace

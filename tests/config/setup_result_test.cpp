/*
 * Checks that a setup result serializes to compact JSON with a fixed key order, that invalid UTF-8
 * makes serialization fail, and that notes append in call order. The parameterized suite checks
 * two things for each language: the tool-settings error text is one generic sentence that prints
 * nothing, and report_tool_settings_failure prints the step and detail to stderr in a single line
 * while returning that same generic sentence as its error.
 */
#include "config/setup_result.hpp"

#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumetra::config {
namespace {

TEST(SetupResultJson, EmptyResultHasAllKeysWithNulls)
{
    auto text = serialize_setup_result(SetupResult {});
    ASSERT_TRUE(text) << text.error();
    // Each empty optional section is expected as null, while the empty notes list is expected as
    // an empty array.
    EXPECT_EQ(*text, R"({"env":null,"config":null,"catalog":null,"claudeModelCount":null,"notes":[]})");
}

TEST(SetupResultJson, FilledResultKeepsFieldOrder)
{
    SetupResult result;
    // The four braced members are expected as applied, skipped, failed and target, in that order;
    // only applied has an entry.
    result.env = LegacyEnvResult { { "OPENAI_API_KEY" }, {}, {}, "/home/u/.zshrc" };
    result.config = ConfigWriteResult { "/home/u/.codex/config.toml", std::nullopt };
    // The trailing 3 and 1 are expected to come back as modelCount and defaultContextCount.
    result.catalog = CatalogWriteResult { "/home/u/.codex/model-catalogs/lumetra-models.json",
        "/home/u/.codex/model-catalogs/lumetra-models.json.lumetra.bak", 3, 1 };
    result.claude_model_count = 4;
    push_note(result.notes, "첫 번째");
    // The quote, backslash and newline must come back escaped, while the Korean note is expected
    // unescaped.
    push_note(result.notes, "quote \" and \\ and \n");

    auto text = serialize_setup_result(result);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text,
        R"({"env":{"applied":["OPENAI_API_KEY"],"skipped":[],"failed":[],"target":"/home/u/.zshrc"},)"
        R"("config":{"path":"/home/u/.codex/config.toml","backup":null},)"
        R"("catalog":{"path":"/home/u/.codex/model-catalogs/lumetra-models.json",)"
        R"("backup":"/home/u/.codex/model-catalogs/lumetra-models.json.lumetra.bak",)"
        R"("modelCount":3,"defaultContextCount":1},)"
        R"("claudeModelCount":4,"notes":["첫 번째","quote \" and \\ and \n"]})");
}

TEST(SetupResultJson, TextThatIsNotUtf8FailsWithTheWriterText)
{
    SetupResult result;
    // The byte 0xff never occurs in valid UTF-8, so the whole serialization is expected to fail
    // rather than skip the note.
    push_note(result.notes, "broken \xff");
    auto text = serialize_setup_result(result);
    ASSERT_FALSE(text);
    EXPECT_THAT(text.error(), testing::HasSubstr("invalid UTF-8"));
}

TEST(PushNote, AppendsInOrder)
{
    Notes notes { "a" };
    push_note(notes, "b");
    // A repeated "a" is kept, so push_note is expected not to remove duplicates.
    push_note(notes, "a");
    EXPECT_EQ(notes, (Notes { "a", "b", "a" }));
}

struct ErrorCase {
    bool english;
    std::string_view expected;
};

class ToolSettingsError : public testing::TestWithParam<ErrorCase> { };

TEST_P(ToolSettingsError, ReturnsGenericTextAndPrintsDetailInOneForm)
{
    auto const language = GetParam().english ? store::Language::English : store::Language::Korean;
    // The text alone is pure; the failure a writer returns prints the detail in its one form.
    testing::internal::CaptureStderr();
    std::string const text = tool_settings_error(language);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    auto const failure = report_tool_settings_failure("write Codex config", "/h/config.toml 읽기 실패: x", language);
    std::string const printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, GetParam().expected);
    EXPECT_EQ(failure.error(), GetParam().expected);
    EXPECT_EQ(printed, "write Codex config failed: /h/config.toml 읽기 실패: x\n");
    // The user-facing text must not carry the file path from the detail; only stderr gets it.
    EXPECT_THAT(text, testing::Not(testing::HasSubstr("config.toml")));
}

// The name generator gives each instance an english or korean suffix.
INSTANTIATE_TEST_SUITE_P(Languages, ToolSettingsError,
    testing::Values(
        ErrorCase { true, "Could not update the tool settings. Check the existing configuration and try again." },
        ErrorCase { false, "도구 설정을 변경하지 못했습니다. 기존 설정을 확인한 뒤 다시 시도해 주세요." }),
    [](auto const& info) { return std::string(info.param.english ? "english" : "korean"); });

} // namespace
} // namespace lumetra::config

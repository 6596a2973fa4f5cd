/*
 * Tests setup-input checking. A parameterised suite feeds received inputs, each with a language
 * and either the expected first error or no error; on success, the checked tool's id must equal
 * the id that was received. The cases show that the endpoint, API key and model are checked before
 * the tool, and that characters such as U+2028 and U+3000 count as blank. Two further tests show
 * that a checked input keeps the other fields unchanged, and that `validate_setup_input` checks
 * the texts again.
 */
#include "app/apply.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace lumetra::app {
namespace {

struct CheckCase {
    std::string name;
    store::ReceivedSetupInput input;
    // True picks English messages, false picks Korean ones.
    bool english;
    // No value means the input must pass.
    std::optional<std::string> expected;
};

class CheckSetupInput : public testing::TestWithParam<CheckCase> { };

TEST_P(CheckSetupInput, GivesTheFirstProblem)
{
    auto const& param = GetParam();
    auto const checked
        = check_setup_input(param.input, param.english ? store::Language::English : store::Language::Korean);
    if (param.expected) {
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), *param.expected);
    } else {
        ASSERT_TRUE(checked) << checked.error();
        // Success requires the tool id to match the received text exactly.
        EXPECT_EQ(store::tool_id(checked->tool), param.input.tool);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckSetupInput,
    testing::Values(CheckCase { "valid", { "codex", "https://gw", "k", "m", false, {} }, true, std::nullopt },
        CheckCase {
            "all_blank_names_the_endpoint", { "x", "\u2028", "", "", false, {} }, true, "Endpoint URL is required." },
        CheckCase { "endpoint_korean", { "codex", "", "k", "m", false, {} }, false, "엔드포인트 URL이 비어 있습니다" },
        CheckCase { "key", { "codex", "e", " ", "", false, {} }, true, "API key is required." },
        CheckCase { "model_korean", { "codex", "e", "k", "\u3000", false, {} }, false, "모델명이 비어 있습니다" },
        CheckCase { "tool_case", { "OpenCode", "e", "k", "m", false, {} }, true, "Unsupported tool: OpenCode" },
        CheckCase { "tool_trailing_blank", { "claude ", "e", "k", "m", false, {} }, false,
            "지원하지 않는 도구입니다: claude " },
        CheckCase { "tool_checked_last", { "", "e", "k", "m", false, {} }, true, "Unsupported tool: " }),
    [](auto const& info) { return info.param.name; });

TEST(CheckSetupInput, KeepsEveryOtherFieldAsReceived)
{
    // Blanks around the texts survive the check; only entirely blank texts are refused.
    auto const checked
        = check_setup_input({ "opencode", " https://gw ", " k", "m\t", true, { "a", "b" } }, store::Language::English);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(checked->tool, store::Tool::OpenCode);
    EXPECT_EQ(checked->endpoint, " https://gw ");
    EXPECT_EQ(checked->api_key, " k");
    EXPECT_EQ(checked->model, "m\t");
    EXPECT_TRUE(checked->requires_openai_auth);
    EXPECT_EQ(checked->model_ids, (std::vector<std::string> { "a", "b" }));
}

// The blocking body checks the texts of a checked input once more.
TEST(ValidateSetupInput, ChecksTheTextsOfACheckedInput)
{
    EXPECT_EQ(validate_setup_input(
                  store::SetupInput { store::Tool::Codex, "e", "k", "m", false, {} }, store::Language::English),
        std::nullopt);
    // A single space as the model fails even after the tool has already been parsed.
    EXPECT_EQ(validate_setup_input(
                  store::SetupInput { store::Tool::Claude, "e", "k", " ", false, {} }, store::Language::English),
        "Model name is required.");
}

} // namespace
} // namespace lumetra::app

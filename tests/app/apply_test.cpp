#include "app/apply.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace lumetra::app {
namespace {

struct ValidateCase {
    std::string name;
    store::SetupInput input;
    bool english;
    std::optional<std::string> expected;
};

class ValidateSetupInput : public testing::TestWithParam<ValidateCase> { };

TEST_P(ValidateSetupInput, GivesTheFirstProblem)
{
    EXPECT_EQ(
        validate_setup_input(GetParam().input, GetParam().english ? store::Language::English : store::Language::Korean),
        GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidateSetupInput,
    testing::Values(ValidateCase { "valid", { "codex", "https://gw", "k", "m", false, {} }, true, std::nullopt },
        ValidateCase {
            "all_blank_names_the_endpoint", { "x", "\u2028", "", "", false, {} }, true, "Endpoint URL is required." },
        ValidateCase {
            "endpoint_korean", { "codex", "", "k", "m", false, {} }, false, "엔드포인트 URL이 비어 있습니다" },
        ValidateCase { "key", { "codex", "e", " ", "", false, {} }, true, "API key is required." },
        ValidateCase { "model_korean", { "codex", "e", "k", "\u3000", false, {} }, false, "모델명이 비어 있습니다" },
        ValidateCase { "tool_case", { "OpenCode", "e", "k", "m", false, {} }, true, "Unsupported tool: OpenCode" },
        ValidateCase { "tool_trailing_blank", { "claude ", "e", "k", "m", false, {} }, false,
            "지원하지 않는 도구입니다: claude " },
        ValidateCase { "tool_checked_last", { "", "e", "k", "m", false, {} }, true, "Unsupported tool: " }),
    [](auto const& info) { return info.param.name; });

} // namespace
} // namespace lumetra::app

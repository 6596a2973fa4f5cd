/*
 * Tests claude_version_status, which sorts the first word of version output into Supported, TooOld
 * or Unknown against a minimum of 2.1.251. It also tests check_claude_version, which runs a
 * program named claude found on PATH and returns its trimmed output or an error text.
 */
#include "config/claude_version.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_environment.hpp"

namespace lumetra::config {
namespace {

struct VersionCase {
    std::string name;
    std::string output;
    ClaudeVersionStatus expected;
};

class ClaudeVersion : public testing::TestWithParam<VersionCase> { };

TEST_P(ClaudeVersion, ReadsTheFirstWord)
{
    EXPECT_EQ(claude_version_status(GetParam().output), GetParam().expected);
}

// The cases pin the parse. Leading blanks, including U+3000, and any number of lowercase v are
// skipped. The word ends at a blank, including a no-break space. It needs exactly three
// dot-separated parts, each an optional plus sign and then digits that fit in 64 bits. Anything
// else is Unknown: a fourth part, a suffix, an empty part, a minus sign or a capital V.
INSTANTIATE_TEST_SUITE_P(Cases, ClaudeVersion,
    testing::Values(VersionCase { "minimum", "2.1.251", ClaudeVersionStatus::Supported },
        VersionCase { "newer_major", "3.0.0", ClaudeVersionStatus::Supported },
        VersionCase { "with_product_name_after", "2.1.300 (Claude Code)\n", ClaudeVersionStatus::Supported },
        VersionCase { "leading_blank_and_v", " \u3000v2.1.251", ClaudeVersionStatus::Supported },
        VersionCase { "every_leading_v", "vvv2.2.0", ClaudeVersionStatus::Supported },
        VersionCase { "plus_signs", "+2.+1.+251", ClaudeVersionStatus::Supported },
        VersionCase { "word_ends_at_no_break_space", "2.1.251\u00a0beta", ClaudeVersionStatus::Supported },
        VersionCase { "one_patch_below", "2.1.250", ClaudeVersionStatus::TooOld },
        VersionCase { "old_minor_big_patch", "1.99.999", ClaudeVersionStatus::TooOld },
        VersionCase { "largest_u64", "18446744073709551615.0.0", ClaudeVersionStatus::Supported },
        VersionCase { "beyond_u64", "18446744073709551616.0.0", ClaudeVersionStatus::Unknown },
        VersionCase { "two_parts", "2.1", ClaudeVersionStatus::Unknown },
        VersionCase { "four_parts", "2.1.251.1", ClaudeVersionStatus::Unknown },
        VersionCase { "pre_release", "2.1.251-beta", ClaudeVersionStatus::Unknown },
        VersionCase { "empty_part", "2..251", ClaudeVersionStatus::Unknown },
        VersionCase { "sign_alone", "2.+.251", ClaudeVersionStatus::Unknown },
        VersionCase { "minus_sign", "2.-1.251", ClaudeVersionStatus::Unknown },
        VersionCase { "name_first", "claude 2.1.300", ClaudeVersionStatus::Unknown },
        VersionCase { "capital_v", "V2.1.251", ClaudeVersionStatus::Unknown },
        VersionCase { "blank", " \n", ClaudeVersionStatus::Unknown }),
    [](auto const& info) { return info.param.name; });

// The probe's system failures surface as their own text; a program that prints bytes that are not
// UTF-8 is one of them.
TEST(CheckClaudeVersion, OutputThatIsNotUtf8Fails)
{
    // The guard restores the environment afterwards. HOME and PATH point into the scratch folder,
    // so the only claude found is the script written below.
    testing_support::EnvironmentGuard environment;
    testing_support::ScratchFolder home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("PATH", (home / "bin").c_str(), 1);
    testing_support::write_program(home / "bin/claude", "printf '2.1.300 \\377\\n'");
    auto const result = check_claude_version();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "stream did not contain valid UTF-8");

    // On success the output comes back with its surrounding blanks and newlines trimmed.
    testing_support::write_program(home / "bin/claude", "printf ' 2.1.300 (Claude Code)\\n\\n'");
    auto const supported = check_claude_version();
    ASSERT_TRUE(supported) << supported.error();
    EXPECT_EQ(*supported, "2.1.300 (Claude Code)");
}

} // namespace
} // namespace lumetra::config

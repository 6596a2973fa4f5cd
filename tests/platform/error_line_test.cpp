/*
 * Checks that write_error_line sends exactly one newline-ended line to standard error. The "{}"
 * placeholders in its format are filled from the arguments, while braces or percent marks inside
 * an argument are printed as plain text.
 */
#include "platform/error_line.hpp"

#include <string>

#include <gtest/gtest.h>

namespace lumetra::platform {
namespace {

// Runs write while gtest captures standard error and returns what was printed. The capture has to
// start before write runs, or its output would go straight to the terminal.
std::string printed_by(auto write)
{
    testing::internal::CaptureStderr();
    write();
    return testing::internal::GetCapturedStderr();
}

TEST(ErrorLine, WritesOneLineWithItsArgumentsInPlace)
{
    EXPECT_EQ(printed_by([] { write_error_line("{} failed: {}", "write Codex config", "디스크 가득 참"); }),
        "write Codex config failed: 디스크 가득 참\n");
    EXPECT_EQ(printed_by([] { write_error_line("cannot open a display"); }), "cannot open a display\n");
}

TEST(ErrorLine, ArgumentTextIsNotReadAsAFormat)
{
    EXPECT_EQ(printed_by([] { write_error_line("{}", std::string("{} {0} %s")); }), "{} {0} %s\n");
}

} // namespace
} // namespace lumetra::platform

#include "config/tool_writer.hpp"

#include <gtest/gtest.h>

namespace lumetra::config {
namespace {

struct WriterCase {
    store::Tool tool;
    std::string_view apply_operation;
    bool cleans_shell_file;
};

class ToolWriterOf : public testing::TestWithParam<WriterCase> { };

// Each tool gets its own writer, never another tool's; the shell file is cleaned exactly by the
// writers that name exports to remove.
TEST_P(ToolWriterOf, IsTheToolsOwn)
{
    auto const& param = GetParam();
    ToolWriter const writer = tool_writer(param.tool);
    EXPECT_EQ(writer.apply_operation, param.apply_operation);
    EXPECT_NE(writer.apply, nullptr);
    EXPECT_NE(writer.reset, nullptr);
    EXPECT_EQ(writer.cleans_shell_file(), param.cleans_shell_file);
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolWriterOf,
    testing::Values(WriterCase { store::Tool::Claude, "write Claude config", true },
        WriterCase { store::Tool::Codex, "write Codex config", true },
        WriterCase { store::Tool::OpenCode, "write OpenCode config", false }),
    [](auto const& info) { return std::string(store::tool_id(info.param.tool)); });

} // namespace
} // namespace lumetra::config

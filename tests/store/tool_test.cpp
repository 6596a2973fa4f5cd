/*
 * Checks that each of the three tools maps to its id and display name and back, that an id only
 * matches exactly (case, spaces or an unknown name give no tool), and that the unsupported-tool
 * message reads right in English and Korean.
 */
#include "store/tool.hpp"

#include <gtest/gtest.h>

namespace lumetra::store {
namespace {

TEST(Tool, EachIdNamesItsToolAndBack)
{
    struct Case {
        Tool tool;
        std::string_view id;
        std::string_view name;
    };
    for (auto const& [tool, id, name] : { Case { Tool::Claude, "claude", "Claude Code" },
             Case { Tool::Codex, "codex", "Codex" }, Case { Tool::OpenCode, "opencode", "OpenCode" } }) {
        EXPECT_EQ(tool_id(tool), id);
        EXPECT_EQ(tool_name(tool), name);
        // The id must lead back to the very tool it came from.
        EXPECT_EQ(tool_from_id(id), tool) << id;
    }
}

TEST(Tool, AnyOtherIdIsNoTool)
{
    for (std::string_view const id : { "", "Claude", "CODEX", "chatgpt", "open code", "codex " })
        EXPECT_EQ(tool_from_id(id), std::nullopt) << '"' << id << '"';
}

TEST(Tool, UnsupportedToolTextInBothLanguages)
{
    EXPECT_EQ(unsupported_tool_message("vim", Language::English), "Unsupported tool: vim");
    EXPECT_EQ(unsupported_tool_message("vim", Language::Korean), "지원하지 않는 도구입니다: vim");
}

} // namespace
} // namespace lumetra::store

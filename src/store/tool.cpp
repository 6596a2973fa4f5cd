#include "store/tool.hpp"

#include <fmt/format.h>

namespace lumetra::store {

namespace {

struct ToolTexts {
    Tool tool;
    std::string_view id;
    std::string_view name;
};

// The one place the tools' ids and names are written.
constexpr std::array<ToolTexts, 3> TOOL_TEXTS { {
    { Tool::Claude, "claude", "Claude Code" },
    { Tool::Codex, "codex", "Codex" },
    { Tool::OpenCode, "opencode", "OpenCode" },
} };

ToolTexts const& texts_of(Tool tool)
{
    for (auto const& row : TOOL_TEXTS) {
        if (row.tool == tool)
            return row;
    }
    // Every enumerator has its row; only a value cast from outside the enum comes here, and it has
    // no text rather than another tool's.
    static constexpr ToolTexts NONE { Tool::Claude, {}, {} };
    return NONE;
}

} // namespace

std::string_view tool_id(Tool tool)
{
    return texts_of(tool).id;
}

std::optional<Tool> tool_from_id(std::string_view id)
{
    for (auto const& row : TOOL_TEXTS) {
        if (row.id == id)
            return row.tool;
    }
    return std::nullopt;
}

std::string_view tool_name(Tool tool)
{
    return texts_of(tool).name;
}

std::string unsupported_tool_message(std::string_view id, Language language)
{
    return Text { fmt::format("Unsupported tool: {}", id), fmt::format("지원하지 않는 도구입니다: {}", id) }.in(
        language);
}

} // namespace lumetra::store

#include "store/tool.hpp"

#include <fmt/format.h>

namespace lumetra::store {

std::string_view tool_id(Tool tool)
{
    switch (tool) {
    case Tool::Claude:
        return "claude";
    case Tool::Codex:
        return "codex";
    case Tool::OpenCode:
        return "opencode";
    }
    return {};
}

std::optional<Tool> tool_from_id(std::string_view id)
{
    for (Tool const tool : TOOLS) {
        if (tool_id(tool) == id)
            return tool;
    }
    return std::nullopt;
}

std::string_view tool_name(Tool tool)
{
    switch (tool) {
    case Tool::Claude:
        return "Claude Code";
    case Tool::Codex:
        return "Codex";
    case Tool::OpenCode:
        return "OpenCode";
    }
    return {};
}

std::string unsupported_tool_message(std::string_view id, Language language)
{
    return Text { fmt::format("Unsupported tool: {}", id), fmt::format("지원하지 않는 도구입니다: {}", id) }.in(language);
}

} // namespace lumetra::store

#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "store/locale.hpp"

namespace lumetra::store {

// The coding tools this program sets up. Their ids are the page's and the saved settings' words
// for them; an id enters as text and is turned into a `Tool` (or refused) where it enters.
enum class Tool { Claude, Codex, OpenCode };

inline constexpr std::array<Tool, 3> TOOLS { Tool::Claude, Tool::Codex, Tool::OpenCode };

// "claude", "codex", "opencode".
[[nodiscard]] std::string_view tool_id(Tool tool);

// The tool of an exact, case-sensitive id; nothing for any other text.
[[nodiscard]] std::optional<Tool> tool_from_id(std::string_view id);

// "Claude Code", "Codex", "OpenCode".
[[nodiscard]] std::string_view tool_name(Tool tool);

// The answer to a setup or reset of an id that names no tool: "Unsupported tool: {id}".
[[nodiscard]] std::string unsupported_tool_message(std::string_view id, Language language);

} // namespace lumetra::store

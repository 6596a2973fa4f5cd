#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/tool_probe.hpp"
#include "result.hpp"

// Whether the installed Claude Code is recent enough for the model picker that its writer sets up.
namespace lumetra::config {

enum class ClaudeVersionStatus { Supported, TooOld, Unknown };

// Reads the first word of `claude --version`: leading "v"s dropped, exactly three decimal parts,
// compared with 2.1.251 (the first release with the model picker).
[[nodiscard]] ClaudeVersionStatus claude_version_status(std::string_view output);

// The trimmed version output when the installed Claude Code is recent enough; nothing when its
// version cannot be told (no program, it failed, it ran over 5 seconds, odd output); a failure for a
// version that is too old (one text in both languages) or when its output cannot be read back.
[[nodiscard]] Result<std::optional<std::string>> check_claude_version();

// The two halves of `check_claude_version`, for a program started ahead of the apply that reads it.
[[nodiscard]] ToolProbe start_claude_probe();
[[nodiscard]] Result<std::optional<std::string>> claude_version_of(ToolProbe& probe);

} // namespace lumetra::config

#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/tool.hpp"

// Finding the coding tools' programs: the folders of PATH, the usual per-user install folders, the
// node version manager's versions, the system folders, and last the user's login shell. Nothing is
// cached; each search reads the environment and the disk again. Nothing here fails: a missing
// folder or a failing shell only means fewer places or nothing found.
namespace lumetra::tools {

struct ToolProgram {
    store::Tool tool;
    std::string_view program;
};

// The three tools in their fixed order, which is also the order of the detection answer.
inline constexpr std::array<ToolProgram, 3> TOOL_PROGRAMS { {
    { store::Tool::Claude, "claude" },
    { store::Tool::Codex, "codex" },
    { store::Tool::OpenCode, "opencode" },
} };

// How long the login shell may take to answer; past it the shell and what it started are killed and
// the program counts as not found. Tool detection fills the page's first screen and waits briefly;
// the callers that then run the program wait long enough for a slow start-up file (a version
// manager or conda set up in `.zprofile` can take several seconds).
inline constexpr std::chrono::seconds DETECTION_SHELL_LIMIT { 5 };
inline constexpr std::chrono::seconds LOGIN_SHELL_LIMIT { 60 };

// The folders to search, in order, repetitions and empty entries (from PATH) kept.
[[nodiscard]] std::vector<std::filesystem::path> cli_search_dirs();

// The first regular file named `program` with an execute bit in `dirs` (its joined path, not a
// link's target), else what the login shell `/bin/zsh -lc "command -v …"` reports within
// `shell_limit`.
[[nodiscard]] std::optional<std::string> locate_executable(std::string_view program,
    std::vector<std::filesystem::path> const& dirs, std::chrono::seconds shell_limit = LOGIN_SHELL_LIMIT);

// The program of "claude" or "codex", for a caller that is about to run it (the login shell may take
// up to LOGIN_SHELL_LIMIT); any other id gives nothing without searching.
[[nodiscard]] std::optional<std::string> resolve_tool_cli(std::string_view tool_id);

// The lines of a program's output: split at each line feed, one carriage return before it dropped.
[[nodiscard]] std::vector<std::string_view> split_output_lines(std::string_view text);

} // namespace lumetra::tools

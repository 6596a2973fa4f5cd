#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Which coding tools are installed, where their programs are and which versions they report.
namespace lumetra::app {

struct DetectedTool {
    std::string id;
    bool installed = false;
    std::optional<std::string> version;
    std::optional<std::string> path;
    bool cli_installed = false;
    bool app_installed = false;
    std::optional<std::string> app_path;
};

// How long one `--version` run may take; past it the program is killed and its version is unknown.
inline constexpr std::chrono::seconds VERSION_PROBE_LIMIT { 5 };

// One entry per tool, in the order claude, codex, opencode. Never fails. The three tools are looked
// up and probed at the same time on the blocking pool, so the answer takes as long as the slowest
// tool (each lookup and each probe within its own limit), not as long as all three together.
[[nodiscard]] std::vector<DetectedTool> detect_tools();

// The entry of the row at `index` of TOOL_PROGRAMS, searched in `dirs`.
[[nodiscard]] DetectedTool detect_tool(std::size_t index, std::vector<std::filesystem::path> const& dirs);

// The trimmed first non-blank line that `program --version` prints on standard output when it exits
// with status 0 within VERSION_PROBE_LIMIT; nothing in every other case.
[[nodiscard]] std::optional<std::string> probe_version(std::string const& program);

// The folders that may hold the Codex desktop app: `/Applications`, then `Applications` in the home
// folder when there is one.
[[nodiscard]] std::vector<std::filesystem::path> codex_app_folders();

// The first `Codex.app` in `folders` whose `Contents/Info.plist` exists.
[[nodiscard]] std::optional<std::string> find_codex_app(std::vector<std::filesystem::path> const& folders);

[[nodiscard]] nlohmann::ordered_json detected_tool_to_json(DetectedTool const& tool);

} // namespace lumetra::app

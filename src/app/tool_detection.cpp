/*
 * Finds each coding tool's program in the CLI search folders, asks it for its version, and for
 * Codex also looks for the desktop app bundle. detect_tools runs detect_tool once per
 * TOOL_PROGRAMS row as parallel blocking jobs, then collects the results in row order. A job that
 * fails is replaced by a bare not-found entry. detected_tool_to_json turns one result into an
 * object with camelCase keys and nulls for unknown values.
 */
#include "app/tool_detection.hpp"

#include <sys/stat.h>

#include "formats/unicode.hpp"
#include "platform/error_line.hpp"
#include "platform/home.hpp"
#include "platform/runtime.hpp"
#include "platform/subprocess.hpp"
#include "tools/cli_location.hpp"

namespace lumetra::app {

namespace {

template <class T> nlohmann::ordered_json optional_json(std::optional<T> const& value)
{
    // An absent value becomes JSON null rather than a missing key, so every entry has the same
    // fields.
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

} // namespace

std::optional<std::string> probe_version(std::string const& program)
{
    auto run = platform::run_captured_for(program, { "--version" }, VERSION_PROBE_LIMIT);
    // No version when the run could not be made, gave no finished run, or exited unsuccessfully.
    if (!run || !*run || !(*run)->status.success())
        return std::nullopt;
    // Output is made valid UTF-8 first, so splitting, trimming and later JSON printing never meet
    // broken bytes.
    std::string const text = unicode::to_valid_utf8((*run)->output);
    // The first non-blank line wins: output "\n  2.1.0 (Claude Code)\n" gives "2.1.0 (Claude
    // Code)".
    for (auto const line : tools::split_output_lines(text)) {
        auto const trimmed = unicode::trim_white_space(line);
        if (!trimmed.empty())
            return std::string(trimmed);
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> codex_app_folders()
{
    std::vector<std::filesystem::path> folders { "/Applications" };
    if (auto const home = platform::home_dir())
        folders.push_back(*home / "Applications");
    return folders;
}

std::optional<std::string> find_codex_app(std::vector<std::filesystem::path> const& folders)
{
    for (auto const& folder : folders) {
        std::filesystem::path const bundle = folder / "Codex.app";
        // An empty or half-copied bundle has no Info.plist and is not an app.
        struct stat status { };
        if (::stat((bundle / "Contents" / "Info.plist").c_str(), &status) == 0)
            return unicode::to_valid_utf8(bundle.native());
    }
    return std::nullopt;
}

DetectedTool detect_tool(std::size_t index, std::vector<std::filesystem::path> const& dirs)
{
    auto const& row = tools::TOOL_PROGRAMS[index];
    DetectedTool tool;
    tool.id = std::string(store::tool_id(row.tool));
    tool.path = tools::locate_executable(row.program, dirs, tools::DETECTION_SHELL_LIMIT);
    // The version is probed only with the path the lookup found.
    if (tool.path)
        tool.version = probe_version(*tool.path);
    // Only Codex has a desktop app of its own.
    if (row.tool == store::Tool::Codex)
        tool.app_path = find_codex_app(codex_app_folders());
    tool.cli_installed = tool.path.has_value();
    tool.app_installed = tool.app_path.has_value();
    // Either form counts. A Codex with only the app gives cliInstalled false, appInstalled true,
    // installed true, and null version and path.
    tool.installed = tool.cli_installed || tool.app_installed;
    return tool;
}

std::vector<DetectedTool> detect_tools()
{
    auto const dirs = tools::cli_search_dirs();
    std::vector<platform::BlockingJob<DetectedTool>> jobs;
    for (std::size_t index = 0; index < tools::TOOL_PROGRAMS.size(); ++index)
        jobs.push_back(platform::spawn_blocking([index, dirs] { return detect_tool(index, dirs); }));
    std::vector<DetectedTool> detected;
    for (std::size_t index = 0; index < jobs.size(); ++index) {
        // Joining in index order keeps the answer in TOOL_PROGRAMS order, whichever job finishes
        // first.
        auto tool = jobs[index].join();
        if (tool) {
            detected.push_back(std::move(*tool));
            continue;
        }
        // Detection never fails: a tool whose search broke off is reported as not found.
        platform::write_error_line("detect_tools: {}", tool.error());
        // Only the id is set, so every flag stays false and version, path and appPath print as
        // null.
        DetectedTool missing;
        missing.id = std::string(store::tool_id(tools::TOOL_PROGRAMS[index].tool));
        detected.push_back(std::move(missing));
    }
    return detected;
}

nlohmann::ordered_json detected_tool_to_json(DetectedTool const& tool)
{
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["id"] = tool.id;
    entry["installed"] = tool.installed;
    entry["version"] = optional_json(tool.version);
    entry["path"] = optional_json(tool.path);
    entry["cliInstalled"] = tool.cli_installed;
    entry["appInstalled"] = tool.app_installed;
    entry["appPath"] = optional_json(tool.app_path);
    return entry;
}

} // namespace lumetra::app

#include "tools/cli_location.hpp"

#include <cstdlib>
#include <system_error>

#include <sys/stat.h>

#include "formats/unicode.hpp"
#include "platform/home.hpp"
#include "platform/subprocess.hpp"

namespace lumetra::tools {

namespace {

// Per-user install folders of the tools and of the usual package managers, under the home folder.
constexpr std::array<std::string_view, 9> HOME_BIN_DIRS {
    ".local/bin",
    ".opencode/bin",
    ".claude/local",
    ".bun/bin",
    ".cargo/bin",
    ".volta/bin",
    ".deno/bin",
    ".npm-global/bin",
    "bin",
};

constexpr std::array<std::string_view, 4> SYSTEM_BIN_DIRS {
    "/opt/homebrew/bin",
    "/usr/local/bin",
    "/usr/bin",
    "/bin",
};

bool is_executable_file(std::filesystem::path const& candidate)
{
    struct stat status { };
    if (::stat(candidate.c_str(), &status) != 0)
        return false;
    return S_ISREG(status.st_mode) && (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// The shell sees the name as one plain word; anything else is quoted so that it can only ever be
// looked up, never run as shell text.
std::string shell_word(std::string_view name)
{
    bool plain = !name.empty();
    for (char const c : name) {
        bool const allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
            || c == '_' || c == '-' || c == '+';
        plain = plain && allowed;
    }
    if (plain && name.front() != '-')
        return std::string(name);
    std::string quoted = "'";
    for (char const c : name) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::optional<std::string> ask_login_shell(std::string_view program, std::chrono::seconds limit)
{
    // A start-up file that waits for input or a network mount must not hold the caller for good;
    // past the limit the shell and everything it started are killed and nothing is found.
    auto run = platform::run_captured_for("/bin/zsh", { "-lc", "command -v " + shell_word(program) }, limit);
    if (!run || !*run || !(*run)->status.success())
        return std::nullopt;
    auto const& completed = **run;
    std::string const text = unicode::to_valid_utf8(completed.output);
    for (auto const line : split_output_lines(text)) {
        auto const trimmed = unicode::trim_white_space(line);
        if (!trimmed.empty() && trimmed.front() == '/')
            return std::string(trimmed);
    }
    return std::nullopt;
}

} // namespace

std::vector<std::string_view> split_output_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto const end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::vector<std::filesystem::path> cli_search_dirs()
{
    std::vector<std::filesystem::path> dirs;
    if (char const* path = std::getenv("PATH"); path != nullptr) {
        std::string_view rest(path);
        for (;;) {
            auto const colon = rest.find(':');
            dirs.emplace_back(std::string(rest.substr(0, colon)));
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }

    if (auto const home = platform::home_dir()) {
        for (auto const dir : HOME_BIN_DIRS)
            dirs.push_back(*home / dir);

        // Every installed node version may carry the tools that were installed with it.
        std::error_code error;
        std::filesystem::directory_iterator versions(*home / ".nvm" / "versions" / "node", error);
        if (!error) {
            for (std::filesystem::directory_iterator end; versions != end; versions.increment(error)) {
                if (error)
                    break;
                dirs.push_back(versions->path() / "bin");
            }
        }
    }

    for (auto const dir : SYSTEM_BIN_DIRS)
        dirs.emplace_back(dir);
    return dirs;
}

std::optional<std::string> locate_executable(
    std::string_view program, std::vector<std::filesystem::path> const& dirs, std::chrono::seconds shell_limit)
{
    for (auto const& dir : dirs) {
        // An empty folder leaves the bare name, found relative to the working folder.
        std::filesystem::path const candidate = dir.empty() ? std::filesystem::path(program) : dir / program;
        if (is_executable_file(candidate))
            return unicode::to_valid_utf8(candidate.native());
    }
    // Programs that only the user's login shell knows about (its own PATH, version managers).
    return ask_login_shell(program, shell_limit);
}

std::optional<std::string> resolve_tool_cli(std::string_view tool_id)
{
    auto const tool = store::tool_from_id(tool_id);
    if (!tool || *tool == store::Tool::OpenCode)
        return std::nullopt;
    for (auto const& row : TOOL_PROGRAMS) {
        if (row.tool == *tool)
            return locate_executable(row.program, cli_search_dirs());
    }
    return std::nullopt;
}

} // namespace lumetra::tools

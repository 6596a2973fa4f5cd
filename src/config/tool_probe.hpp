#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/subprocess.hpp"
#include "store/tool.hpp"

namespace lumetra::config {

// A tool's own program whose answer an apply reads (Codex's built-in catalog, Claude Code's
// version), started before the answer is needed, so that the program runs while the provider is
// checked and the tool's files are read. Its standard output goes to a temporary file that is read
// once it has ended; its input and error are null. Dropped unread, the program is killed with its
// process group and reaped.
struct ToolProbe {
    // `program` run with `arguments`. Nothing runs when the output file cannot be made (`failure`
    // says why) or the program cannot be started.
    [[nodiscard]] static ToolProbe start(
        std::filesystem::path const& program, std::vector<std::string> const& arguments);
    // The same for the tool's program as the CLI search finds it; nothing runs, and nothing failed,
    // where there is none.
    [[nodiscard]] static ToolProbe start(store::Tool tool, std::vector<std::string> const& arguments);

    // Waits at most `limit` for the program: true when it ran and ended with status 0, its output
    // then complete. A program still running then is killed with its process group and reaped.
    [[nodiscard]] bool finished(std::chrono::seconds limit);

    std::optional<platform::TempFile> output;
    std::optional<platform::Child> child;
    std::optional<std::string> failure;
};

} // namespace lumetra::config

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process_control.hpp"
#include "platform/process_table.hpp"
#include "result.hpp"
#include "store/inputs.hpp"
#include "store/tool.hpp"

// The running programs of one coding tool: listing them for the page and stopping the ones the user
// approved. Nothing is remembered between calls; every check reads the process table again.
namespace lumetra::tools {

using store::RunningProcess;

// What a process was recognised as: the program id ("claude", "codex", "opencode" or "chatgpt") and
// whether it is a desktop app, which a stop without force asks to quit instead of signalling.
struct ProcessMatch {
    std::string program;
    bool is_app = false;

    bool operator==(ProcessMatch const&) const = default;
};

// Recognises a tool's program by its executable path (or process name) and arguments. Case and
// "\" separators do not matter; the desktop apps go by their bundle paths, the command-line programs
// by name, Claude Code's versioned builds by their folder, and interpreters by the tool's script.
[[nodiscard]] std::optional<ProcessMatch> classify_tool_process(
    std::string_view path, std::span<std::string const> arguments, store::Tool tool);

// The ChatGPT desktop app, which runs Codex inside it and is stopped along with it.
inline constexpr std::string_view CHATGPT_PROGRAM = "chatgpt";

// A program id a scan can give: a tool's id or "chatgpt". Any other id is refused where it enters.
[[nodiscard]] bool is_known_program(std::string_view program);

// "Claude Code", "Codex", "OpenCode" and "ChatGPT" for the known program ids.
[[nodiscard]] std::string display_name(std::string_view program);

// The process table and the stop requests, behind one seam so tests can stage tables that a real
// machine cannot produce on demand.
class ProcessHost {
public:
    virtual ~ProcessHost() = default;
    // The processes the filter keeps; the filter sees each process before the rest of it is read.
    [[nodiscard]] virtual std::vector<platform::ProcessInfo> snapshot(platform::ProcessFilter const& keep) const = 0;
    [[nodiscard]] virtual std::uint32_t own_pid() const = 0;
    [[nodiscard]] virtual Result<void> send_signal(std::uint32_t pid, platform::StopSignal signal) const = 0;
    [[nodiscard]] virtual Result<void> request_app_quit(std::uint32_t pid) const = 0;
};

// This machine's process table and signals.
[[nodiscard]] ProcessHost const& system_process_host();

// The current user's processes of the tool, sorted by pid, without this program itself. Fails, with
// no partial list, on "Cannot determine current process owner", "Cannot determine tool process
// owner" or "Cannot inspect a running tool executable".
[[nodiscard]] Result<std::vector<RunningProcess>> scan_tool_processes(
    store::Tool tool, ProcessHost const& host = system_process_host());

// True when the list holds a record equal in all six fields: a reused pid is another process.
[[nodiscard]] bool same_process(RunningProcess const& process, std::span<RunningProcess const> list);

struct StopResult {
    std::vector<RunningProcess> remaining; // the tool's processes at the last check
    std::vector<std::string> errors; // "{display name} (PID {pid})" for each stop request that failed
    bool changed = false; // a process the user did not approve was found; nothing more was signalled
};

enum class StopMode {
    Request, // SIGTERM, or the app's own quit request for desktop apps
    Force, // SIGKILL for every process, apps included
};

[[nodiscard]] Result<std::vector<RunningProcess>> inspect_processes_blocking(
    store::Tool tool, ProcessHost const& host = system_process_host());

// Stops exactly the approved processes that still run unchanged, then waits up to five seconds,
// checking every 150 ms, for them to end. Blocks the calling thread for that long.
[[nodiscard]] Result<StopResult> stop_processes_blocking(store::Tool tool, std::span<RunningProcess const> approved,
    StopMode mode, ProcessHost const& host = system_process_host());

// The page's JSON forms, keys in field order.
[[nodiscard]] nlohmann::ordered_json running_process_json(RunningProcess const& process);
[[nodiscard]] nlohmann::ordered_json running_processes_json(std::span<RunningProcess const> processes);
[[nodiscard]] nlohmann::ordered_json stop_result_json(StopResult const& result);

} // namespace lumetra::tools

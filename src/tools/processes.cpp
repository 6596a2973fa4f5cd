/*
 * Finds one coding tool's processes that belong to the current user, and stops the ones the user
 * approved. A scan asks the host for a snapshot whose filter runs the classifier on each probe, so
 * only this program and matching processes are read in full. Each kept record is then classified
 * again, filtered by owner and sorted by pid. A stop scans again before every signal and gives up,
 * with `changed` set, as soon as an unapproved process shows up. It then polls on a monotonic
 * clock until the tool's list is empty or five seconds have passed. The JSON functions shape these
 * results for the page.
 */
#include "tools/processes.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "formats/unicode.hpp"
#include "store/tool.hpp"

namespace lumetra::tools {

namespace {

// Separators folded to "/" and the whole text lower-cased, invalid UTF-8 replaced on the way.
std::string fold_path(std::string_view text)
{
    // Backslashes are replaced before lower-casing, so "C:\Apps\Codex.EXE" becomes
    // "c:/apps/codex.exe" and every later test can use "/" and lower-case literals.
    std::string slashes(text);
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    return unicode::to_lower(slashes);
}

bool is_digit_run(std::string_view text)
{
    // An empty run is rejected, so a name such as "2..42" fails even though it has two dots.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "2.1.42": three non-empty runs of ASCII digits.
bool is_version_name(std::string_view name)
{
    if (name.ends_with(".exe"))
        name.remove_suffix(4);
    auto const first = name.find('.');
    if (first == std::string_view::npos)
        return false;
    auto const second = name.find('.', first + 1);
    if (second == std::string_view::npos)
        return false;
    return is_digit_run(name.substr(0, first)) && is_digit_run(name.substr(first + 1, second - first - 1))
        && is_digit_run(name.substr(second + 1));
}

// Gives the path suffix that an interpreter's script must end with. It is compared against the
// folded second argument, so it is written in lower case with "/" separators.
std::string_view tool_script(store::Tool tool)
{
    switch (tool) {
    case store::Tool::Claude:
        return "/@anthropic-ai/claude-code/cli.js";
    case store::Tool::Codex:
        return "/@openai/codex/bin/codex.js";
    case store::Tool::OpenCode:
        return "/opencode-ai/bin/opencode";
    }
    // An empty script makes the interpreter branch of `classify` match nothing.
    return {};
}

class SystemProcessHost final : public ProcessHost {
public:
    std::vector<platform::ProcessInfo> snapshot(platform::ProcessFilter const& keep) const override
    {
        return platform::snapshot_processes(keep);
    }
    std::uint32_t own_pid() const override { return platform::current_process_id(); }
    Result<void> send_signal(std::uint32_t pid, platform::StopSignal signal) const override
    {
        return platform::send_stop_signal(pid, signal);
    }
    Result<void> request_app_quit(std::uint32_t pid) const override { return platform::request_app_quit(pid); }
};

// True when any scanned record has no exact equal among the approved ones; an empty scan gives
// false.
bool holds_unapproved(std::span<RunningProcess const> scan, std::span<RunningProcess const> approved)
{
    return std::any_of(
        scan.begin(), scan.end(), [&](RunningProcess const& process) { return !same_process(process, approved); });
}

void sleep_through_signals(std::chrono::milliseconds duration)
{
    // 150 ms splits into tv_sec 0 and tv_nsec 150'000'000.
    timespec request { static_cast<time_t>(duration.count() / 1000),
        static_cast<long>((duration.count() % 1000) * 1'000'000) };
    timespec remaining {};
    // When a signal interrupts the sleep, nanosleep stores the time left and the loop sleeps again
    // for just that long, so the pause is not cut short. Any other error ends the sleep early.
    while (::nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

// A clock that stands still while the machine sleeps, so a lid closed during the wait does not
// use up the five seconds the programs are given.
std::chrono::nanoseconds monotonic_now()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

constexpr auto STOP_WAIT = std::chrono::seconds(5);
// With fast scans, roughly 33 checks fit into the five-second wait.
constexpr auto CHECK_INTERVAL = std::chrono::milliseconds(150);

// `read_arguments` gives the argument list; only an interpreter's arguments are ever looked at, so
// a scan reads them from the system only then.
template <class ReadArguments>
std::optional<ProcessMatch> classify(std::string_view path, ReadArguments const& read_arguments, store::Tool tool)
{
    // `n` is the last path component, or the whole text when there is no "/". `id` is the tool's
    // own id, which is also the CLI program's name.
    std::string const p = fold_path(path);
    auto const slash = p.rfind('/');
    std::string_view const n = slash == std::string::npos ? std::string_view(p) : std::string_view(p).substr(slash + 1);
    std::string_view const id = store::tool_id(tool);

    // The order of the tests matters. Desktop bundles are tried first and are matched as apps.
    // ChatGPT is matched whichever tool is asked for, because it is stopped along with the tool.
    // Plain program names are tried next, and interpreters only last.
    if (tool == store::Tool::Codex && p.ends_with("/codex.app/contents/macos/codex"))
        return ProcessMatch { std::string(id), true };
    if (p.ends_with("/chatgpt.app/contents/macos/chatgpt"))
        return ProcessMatch { std::string(CHATGPT_PROGRAM), true };
    if (tool == store::Tool::OpenCode && p.ends_with("/opencode.app/contents/macos/opencode"))
        return ProcessMatch { std::string(id), true };
    if (n == "chatgpt.exe")
        return ProcessMatch { std::string(CHATGPT_PROGRAM), true };
    // Codex's packaged Windows app is told apart by its folder. Any other "codex.exe" falls
    // through to the name test below and is matched as a command-line program.
    if (tool == store::Tool::Codex && n == "codex.exe"
        && (p.find("/windowsapps/") != std::string::npos || p.find("/codex/app/") != std::string::npos))
        return ProcessMatch { std::string(id), true };
    // The name equals the id, or is the id plus ".exe". For "codex" that is "codex" or the
    // 9-character "codex.exe".
    if (!id.empty() && (n == id || (n.size() == id.size() + 4 && n.starts_with(id) && n.ends_with(".exe"))))
        return ProcessMatch { std::string(id), false };
    if (tool == store::Tool::Claude && p.find("/.local/share/claude/versions/") != std::string::npos
        && is_version_name(n))
        return ProcessMatch { std::string(id), false };
    // This is the only place `read_arguments` is called. Index 1 is the script after the
    // interpreter, as in ["node", ".../@openai/codex/bin/codex.js"].
    if (n == "bun" || n == "node" || n == "bun.exe" || n == "node.exe") {
        auto const script = tool_script(tool);
        std::vector<std::string> const& arguments = read_arguments();
        // Folding also turns invalid UTF-8 into U+FFFD, so arguments are compared as text.
        if (!script.empty() && arguments.size() >= 2 && fold_path(arguments[1]).ends_with(script))
            return ProcessMatch { std::string(id), false };
    }
    return std::nullopt;
}

// A process as the scan sees it: by its executable path when that is readable UTF-8, else by its
// name alone.
struct Classified {
    // False when the match, if any, came from the process name because the executable path was
    // missing or was not UTF-8.
    bool readable_path = false;
    std::optional<ProcessMatch> match;
};

Classified classify_process(platform::ProcessProbe const& process, store::Tool tool)
{
    auto const& executable = process.executable();
    // Without a usable path, the name is classified with no arguments, so an interpreter can never
    // match by its script.
    if (executable && unicode::is_valid_utf8(*executable))
        return { true,
            classify(
                *executable, [&]() -> auto const& { return process.arguments(); }, tool) };
    // The list is static so that the reference returned by the lambda stays valid after the lambda
    // returns.
    static std::vector<std::string> const no_arguments;
    return { false,
        classify(
            process.name(), [&]() -> auto const& { return no_arguments; }, tool) };
}

} // namespace

std::optional<ProcessMatch> classify_tool_process(
    std::string_view path, std::span<std::string const> arguments, store::Tool tool)
{
    // The span is copied because `classify` expects a reader that returns a reference to a vector.
    std::vector<std::string> const list(arguments.begin(), arguments.end());
    return classify(
        path, [&]() -> auto const& { return list; }, tool);
}

bool is_known_program(std::string_view program)
{
    return program == CHATGPT_PROGRAM || store::tool_from_id(program).has_value();
}

std::string display_name(std::string_view program)
{
    if (auto const tool = store::tool_from_id(program))
        return std::string(store::tool_name(*tool));
    if (program == CHATGPT_PROGRAM)
        return "ChatGPT";
    // Ids are checked where they enter, so no other id reaches this; it is shown as it stands
    // rather than passed off as another program's.
    return std::string(program);
}

ProcessHost const& system_process_host()
{
    // A function-local static, built once on first use; every caller shares the same host.
    static SystemProcessHost const host;
    return host;
}

Result<std::vector<RunningProcess>> scan_tool_processes(store::Tool tool, ProcessHost const& host)
{
    std::uint32_t const own_pid = host.own_pid();
    // Only this program and the tool's processes are read in full; the rest of the table is seen
    // through its executable path alone.
    auto const table = host.snapshot([&](platform::ProcessProbe const& process) {
        // Keeping this program's own entry lets its owner uid be read, and that uid picks out
        // whose processes count.
        return process.pid() == own_pid || classify_process(process, tool).match.has_value();
    });
    auto const own = std::find_if(
        table.begin(), table.end(), [&](platform::ProcessInfo const& process) { return process.pid == own_pid; });
    // Without the current user's uid no process can be attributed, so the whole scan fails.
    if (own == table.end() || !own->owner_uid)
        return fail("Cannot determine current process owner");
    std::uint32_t const user = *own->owner_uid;

    std::vector<RunningProcess> found;
    for (auto const& process : table) {
        if (process.pid == own_pid)
            continue;
        // The full record is classified again, so `readable_path` and the match come from the same
        // data that is stored in the result.
        auto const [readable_path, match] = classify_process(platform::RecordProbe(process), tool);
        if (!match)
            continue;
        // An unknown owner fails the whole scan instead of risking a stop on another user's
        // process.
        if (!process.owner_uid)
            return fail("Cannot determine tool process owner");
        // Other users' processes are skipped silently.
        if (*process.owner_uid != user)
            continue;
        // A process of this user that matched only by name cannot be listed with an executable, so
        // the scan fails instead.
        if (!readable_path)
            return fail("Cannot inspect a running tool executable");
        found.push_back(RunningProcess { match->program, display_name(match->program), process.pid, process.started_at,
            *process.executable, match->is_app });
    }
    // Sorting by pid makes the list's order independent of the order in which the table was read.
    std::sort(found.begin(), found.end(),
        [](RunningProcess const& left, RunningProcess const& right) { return left.pid < right.pid; });
    return found;
}

bool same_process(RunningProcess const& process, std::span<RunningProcess const> list)
{
    return std::find(list.begin(), list.end(), process) != list.end();
}

Result<std::vector<RunningProcess>> inspect_processes_blocking(store::Tool tool, ProcessHost const& host)
{
    return scan_tool_processes(tool, host);
}

Result<StopResult> stop_processes_blocking(
    store::Tool tool, std::span<RunningProcess const> approved, StopMode mode, ProcessHost const& host)
{
    LUMETRA_TRY(first, scan_tool_processes(tool, host));
    // An unapproved process at the start means nothing is signalled. The user gets the fresh list
    // with `changed` set and no errors.
    if (holds_unapproved(*first, approved))
        return StopResult { std::move(*first), {}, true };

    std::vector<std::string> errors;
    for (auto const& record : approved) {
        // The scan is repeated before each signal, so a process that appears partway through stops
        // all further signalling.
        LUMETRA_TRY(scan, scan_tool_processes(tool, host));
        if (holds_unapproved(*scan, approved))
            return StopResult { std::move(*scan), std::move(errors), true };
        // Records are compared in all six fields, so a pid that has been reused by a newer process
        // is not signalled.
        if (!same_process(record, *scan))
            continue; // ended, or its pid now belongs to another program
        Result<void> requested;
        if (mode == StopMode::Force)
            requested = host.send_signal(record.pid, platform::StopSignal::Kill);
        else if (record.is_app)
            requested = host.request_app_quit(record.pid);
        else
            requested = host.send_signal(record.pid, platform::StopSignal::Terminate);
        // A failed request is noted and the loop goes on to the remaining approved processes.
        if (!requested)
            errors.push_back(fmt::format("{} (PID {})", display_name(record.program), record.pid));
    }

    // The five seconds start only after every request has been sent.
    auto const deadline = monotonic_now() + STOP_WAIT;
    for (;;) {
        LUMETRA_TRY(scan, scan_tool_processes(tool, host));
        if (holds_unapproved(*scan, approved))
            return StopResult { std::move(*scan), std::move(errors), true };
        // Unapproved processes return earlier, so any process still listed after this point is an
        // approved one that has not ended yet.
        if (scan->empty())
            return StopResult { {}, std::move(errors), false };
        // When time runs out, the processes still running are returned with `changed` false.
        if (monotonic_now() >= deadline)
            return StopResult { std::move(*scan), std::move(errors), false };
        sleep_through_signals(CHECK_INTERVAL);
    }
}

nlohmann::ordered_json running_process_json(RunningProcess const& process)
{
    nlohmann::ordered_json object;
    object["program"] = process.program;
    object["name"] = process.name;
    object["pid"] = process.pid;
    object["startedAt"] = process.started_at;
    object["executable"] = process.executable;
    object["isApp"] = process.is_app;
    return object;
}

nlohmann::ordered_json running_processes_json(std::span<RunningProcess const> processes)
{
    auto list = nlohmann::ordered_json::array();
    for (auto const& process : processes)
        list.push_back(running_process_json(process));
    return list;
}

nlohmann::ordered_json stop_result_json(StopResult const& result)
{
    nlohmann::ordered_json object;
    object["remaining"] = running_processes_json(result.remaining);
    // Each error is a string of the form "{display name} (PID {pid})".
    object["errors"] = result.errors;
    object["changed"] = result.changed;
    return object;
}

} // namespace lumetra::tools

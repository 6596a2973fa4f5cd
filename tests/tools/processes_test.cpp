/*
 * Tests how tool programs are recognised, listed and stopped, first against process tables staged
 * in memory and then against real child processes started from copies of a small helper program.
 * `classify_tool_process` rules are checked row by row. Scans and stops run through a
 * `ProcessHost`: `StagedHost` serves a fixed table and records each stop request, while
 * `ChildrenHost` limits the live table to this program and its own children but sends real
 * signals. The live tests scan first and pass that list as the approved set to a stop. A stop then
 * ends the processes only when every running match of the tool was approved.
 */
#include "tools/processes.hpp"

#include <chrono>
#include <csignal>
#include <ctime>
#include <deque>
#include <filesystem>
#include <set>
#include <thread>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <tuple>

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/scratch_environment.hpp"

namespace {

namespace fs = std::filesystem;
using lumetra::platform::ProcessInfo;
using lumetra::platform::StopSignal;
using lumetra::store::Tool;
using lumetra::testing_support::ScratchFolder;
using lumetra::tools::classify_tool_process;
using lumetra::tools::ProcessHost;
using lumetra::tools::ProcessMatch;
using lumetra::tools::RunningProcess;
using lumetra::tools::same_process;
using lumetra::tools::scan_tool_processes;
using lumetra::tools::stop_processes_blocking;
using lumetra::tools::StopMode;
using lumetra::tools::StopResult;

// ---------------------------------------------------------------------------------------------
// Recognising a tool's programs.

struct ClassifyCase {
    // Either an executable path or a bare program name; the classifier is expected to accept both.
    std::string_view path;
    std::vector<std::string> arguments;
    Tool tool;
    // Empty when the process must not be taken as the tool's program.
    std::optional<ProcessMatch> expected;
};

// Gives each parameter row a readable label in test output: the tool id, then the path.
void PrintTo(ClassifyCase const& c, std::ostream* out)
{
    *out << lumetra::store::tool_id(c.tool) << ' ' << c.path;
}

// Each instantiated row is one independent check of the classifier.
class ClassifyToolProcess : public testing::TestWithParam<ClassifyCase> { };

TEST_P(ClassifyToolProcess, MatchesTheRules)
{
    auto const& c = GetParam();
    EXPECT_EQ(classify_tool_process(c.path, c.arguments, c.tool), c.expected);
}

// The `true` marks a desktop-app match; `cli` builds the same match with it `false`, as the rows
// below pair them with app bundles and plain programs.
ProcessMatch app(std::string program)
{
    return ProcessMatch { std::move(program), true };
}
ProcessMatch cli(std::string program)
{
    return ProcessMatch { std::move(program), false };
}
// Shorthand for rows where no match is expected.
std::optional<ProcessMatch> const NONE;

// The ChatGPT app matches Codex, Claude and OpenCode alike, while each tool's own app matches only
// that tool. Plain programs must match by exact file name, with an optional `.exe`, so
// `codex-helper` and `codex.exe.old` fail. Versioned Claude builds need exactly three numeric
// parts under `.local/share/claude/versions`. Interpreter rows need node or bun with the tool's
// package script as the second argument, so deno, a foreign script or no script gives no match.
INSTANTIATE_TEST_SUITE_P(Rules, ClassifyToolProcess,
    testing::Values(
        // Desktop apps by bundle path, any case, either separator.
        ClassifyCase { "/Applications/Codex.app/Contents/MacOS/Codex", {}, Tool::Codex, app("codex") },
        ClassifyCase { "/Users/a/Applications/CODEX.APP/contents/macos/codex", {}, Tool::Codex, app("codex") },
        ClassifyCase { "/Applications/Codex.app/Contents/MacOS/Codex", {}, Tool::Claude, NONE },
        ClassifyCase { "/Applications/ChatGPT.app/Contents/MacOS/ChatGPT", {}, Tool::Codex, app("chatgpt") },
        ClassifyCase { "/Applications/ChatGPT.app/Contents/MacOS/ChatGPT", {}, Tool::Claude, app("chatgpt") },
        ClassifyCase { "/Applications/ChatGPT.app/Contents/MacOS/ChatGPT", {}, Tool::OpenCode, app("chatgpt") },
        ClassifyCase { "/Applications/OpenCode.app/Contents/MacOS/OpenCode", {}, Tool::OpenCode, app("opencode") },
        ClassifyCase { "/Applications/OpenCode.app/Contents/MacOS/OpenCode", {}, Tool::Codex, NONE },
        ClassifyCase { R"(C:\Program Files\ChatGPT\ChatGPT.exe)", {}, Tool::Claude, app("chatgpt") },
        ClassifyCase { R"(C:\Program Files\WindowsApps\OpenAI.Codex\Codex.exe)", {}, Tool::Codex, app("codex") },
        ClassifyCase { R"(C:\Users\a\AppData\Local\Codex\app\codex.exe)", {}, Tool::Codex, app("codex") },
        ClassifyCase { R"(C:\tools\codex.exe)", {}, Tool::Codex, cli("codex") },
        // The command-line program by name.
        ClassifyCase { "/usr/local/bin/codex", {}, Tool::Codex, cli("codex") },
        ClassifyCase { "/home/a/.local/bin/Claude", {}, Tool::Claude, cli("claude") },
        ClassifyCase { "opencode", {}, Tool::OpenCode, cli("opencode") },
        ClassifyCase { "/usr/local/bin/opencode", {}, Tool::Codex, NONE },
        ClassifyCase { "/usr/local/bin/codex-helper", {}, Tool::Codex, NONE },
        ClassifyCase { "/usr/local/bin/codex.exe.old", {}, Tool::Codex, NONE },
        // Claude Code's versioned builds.
        ClassifyCase { "/home/a/.local/share/claude/versions/2.1.42", {}, Tool::Claude, cli("claude") },
        ClassifyCase { R"(C:\Users\a\.local\share\claude\versions\10.0.3.exe)", {}, Tool::Claude, cli("claude") },
        ClassifyCase { "/home/a/.local/share/claude/versions/2.1", {}, Tool::Claude, NONE },
        ClassifyCase { "/home/a/.local/share/claude/versions/2.1.4a", {}, Tool::Claude, NONE },
        ClassifyCase { "/home/a/.local/share/claude/versions/2..4", {}, Tool::Claude, NONE },
        ClassifyCase { "/home/a/.local/share/claude/versions/1.2.3.4", {}, Tool::Claude, NONE },
        ClassifyCase { "/home/a/.local/share/claude/versions/2.1.42", {}, Tool::Codex, NONE },
        ClassifyCase { "/home/a/claude/versions/2.1.42", {}, Tool::Claude, NONE },
        // Interpreters running the tool's script.
        ClassifyCase { "/usr/bin/node", { "node", "/usr/lib/node_modules/@openai/codex/bin/codex.js" }, Tool::Codex,
            cli("codex") },
        ClassifyCase { R"(C:\nodejs\node.exe)", { "node", R"(C:\npm\node_modules\@OpenAI\Codex\bin\codex.js)" },
            Tool::Codex, cli("codex") },
        ClassifyCase { "/home/a/.bun/bin/bun",
            { "bun", "/home/a/.bun/install/global/node_modules/@anthropic-ai/claude-code/cli.js", "--resume" },
            Tool::Claude, cli("claude") },
        ClassifyCase {
            "/usr/bin/node", { "node", "/x/node_modules/opencode-ai/bin/opencode" }, Tool::OpenCode, cli("opencode") },
        ClassifyCase {
            "/usr/bin/node", { "node", "/usr/lib/node_modules/@openai/codex/bin/codex.js" }, Tool::Claude, NONE },
        ClassifyCase { "/usr/bin/node", { "node", "/srv/app/server.js" }, Tool::Codex, NONE },
        ClassifyCase { "/usr/bin/node", { "node" }, Tool::Codex, NONE },
        ClassifyCase { "/usr/bin/node", {}, Tool::Codex, NONE },
        ClassifyCase {
            "/usr/bin/deno", { "deno", "/usr/lib/node_modules/@openai/codex/bin/codex.js" }, Tool::Codex, NONE }));

// Each program id the classifier can return maps to the name used in stop errors and scan results.
TEST(DisplayName, NamesEachProgram)
{
    EXPECT_EQ(lumetra::tools::display_name("codex"), "Codex");
    EXPECT_EQ(lumetra::tools::display_name("claude"), "Claude Code");
    EXPECT_EQ(lumetra::tools::display_name("opencode"), "OpenCode");
    EXPECT_EQ(lumetra::tools::display_name("chatgpt"), "ChatGPT");
}

// ---------------------------------------------------------------------------------------------
// Staged process tables, for what a live machine cannot be made to show on demand.

constexpr std::uint32_t OWN_PID = 100;
// Owner id given to staged rows by default, so that they share the staged current process's owner.
constexpr std::uint32_t USER = 501;

// The start time is derived from the pid, so the expected values are easy to write: pid 42 starts
// at 1042 and pid 300 at 1300.
ProcessInfo staged(std::uint32_t pid, std::optional<std::string> executable, std::optional<std::uint32_t> owner = USER,
    std::string name = "", std::vector<std::string> arguments = {})
{
    return ProcessInfo { pid, std::move(name), std::move(executable), std::move(arguments), owner, 1000 + pid };
}

// Serves a fixed in-memory table and records each stop request as a pid plus "term", "kill" or
// "quit", so the tests can check the exact order and kind of requests.
class StagedHost final : public ProcessHost {
public:
    explicit StagedHost(std::vector<ProcessInfo> table)
        : m_table(std::move(table))
    {
    }

    // The same filter the real host applies is run over the staged rows, so the scan's own
    // selection logic is what gets tested.
    std::vector<ProcessInfo> snapshot(lumetra::platform::ProcessFilter const& keep) const override
    {
        return lumetra::platform::filter_processes(m_table, keep);
    }
    std::uint32_t own_pid() const override { return OWN_PID; }

    // A stopped process leaves the table at once. A later snapshot in the same stop therefore no
    // longer sees it, which stands in for a process that ended on the signal.
    lumetra::Result<void> send_signal(std::uint32_t pid, StopSignal signal) const override
    {
        m_requests.push_back({ pid, signal == StopSignal::Kill ? "kill" : "term" });
        return end(pid);
    }

    // Desktop apps are asked to quit through this call rather than a signal when the stop is not
    // forced.
    lumetra::Result<void> request_app_quit(std::uint32_t pid) const override
    {
        m_requests.push_back({ pid, "quit" });
        return end(pid);
    }

    // A stop request for this pid fails, as when the process ended just before it.
    std::set<std::uint32_t> failing;
    // Public and mutable so that tests can read it after the const host methods have appended to
    // it.
    mutable std::vector<std::pair<std::uint32_t, std::string>> m_requests;

private:
    // Ends the staged process and then reports the scripted failure, if any.
    lumetra::Result<void> end(std::uint32_t pid) const
    {
        // The row is removed even for a failing pid. A failed request therefore still leaves
        // nothing remaining, and only the error names it.
        std::erase_if(m_table, [&](ProcessInfo const& process) { return process.pid == pid; });
        if (failing.contains(pid))
            return lumetra::fail("No such process");
        return {};
    }

    // Mutable because the const signalling methods must shrink the table.
    mutable std::vector<ProcessInfo> m_table;
};

// The staged current process with the default owner, needed by every table whose scan should
// succeed.
ProcessInfo const OWN = staged(OWN_PID, "/opt/lumetra/lumetra-tool");

// The row carrying the current pid is a codex path and still is not listed, and bash does not
// match at all. The ChatGPT app at pid 42 comes before codex at pid 300.
TEST(ScanStaged, OwnProcessIsNeverListedAndTheRestComeInPidOrder)
{
    StagedHost host({ staged(300, "/usr/bin/codex"), staged(OWN_PID, "/usr/local/bin/codex"),
        staged(42, "/Applications/ChatGPT.app/Contents/MacOS/ChatGPT"), staged(7, "/bin/bash") });
    // No host argument is given to the stop functions here, but this scan passes the staged host
    // explicitly.
    auto scan = scan_tool_processes(Tool::Codex, host);
    ASSERT_TRUE(scan) << scan.error();
    ASSERT_EQ(scan->size(), 2u);
    EXPECT_EQ((*scan)[0],
        (RunningProcess { "chatgpt", "ChatGPT", 42, 1042, "/Applications/ChatGPT.app/Contents/MacOS/ChatGPT", true }));
    EXPECT_EQ((*scan)[1], (RunningProcess { "codex", "Codex", 300, 1300, "/usr/bin/codex", false }));
}

// One table that must make the scan fail, the error text it must produce, and a label for test
// output.
struct StagedFailure {
    std::string_view label;
    std::vector<ProcessInfo> table;
    std::string_view message;
};

void PrintTo(StagedFailure const& failure, std::ostream* out)
{
    *out << failure.label;
}

class ScanStagedFailure : public testing::TestWithParam<StagedFailure> { };

// Any failure must come back as an error, never as a shortened list.
TEST_P(ScanStagedFailure, FailsWithoutAPartialList)
{
    StagedHost host(GetParam().table);
    auto scan = scan_tool_processes(Tool::Codex, host);
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error(), GetParam().message);
}

// These rows fix the order of the checks. The owner of the current process is needed first, and an
// unknown owner on a match is an error. A match of the user's own that has no readable or UTF-8
// path is an inspection error. In the last row the unknown owner is reported before the unreadable
// path.
INSTANTIATE_TEST_SUITE_P(Tables, ScanStagedFailure,
    testing::Values(StagedFailure { "own process missing", { staged(5, "/usr/bin/codex") },
                        "Cannot determine current process owner" },
        StagedFailure { "own owner unknown", { staged(OWN_PID, "/opt/lumetra-tool", std::nullopt) },
            "Cannot determine current process owner" },
        StagedFailure { "match with unknown owner",
            { OWN, staged(5, "/usr/bin/codex"), staged(6, "/usr/bin/codex", std::nullopt) },
            "Cannot determine tool process owner" },
        StagedFailure { "own match without a readable path", { OWN, staged(6, std::nullopt, USER, "codex") },
            "Cannot inspect a running tool executable" },
        StagedFailure { "own match with a path that is not UTF-8",
            { OWN, staged(6, std::string("/usr/bin/\xff/codex"), USER, "codex") },
            "Cannot inspect a running tool executable" },
        StagedFailure { "unreadable match with unknown owner", { OWN, staged(6, std::nullopt, std::nullopt, "codex") },
            "Cannot determine tool process owner" }));

// A codex process owned by user 0 is skipped even when its path is unreadable. A process with an
// unknown owner is skipped when its name does not match. Only pid 9, the user's own readable
// codex, is listed.
TEST(ScanStaged, OtherUsersAndUnmatchedNamesAreSkipped)
{
    StagedHost host({ OWN, staged(6, std::nullopt, 0, "codex"), staged(7, "/usr/bin/codex", 0),
        staged(8, std::nullopt, std::nullopt, "kworker/0:1"), staged(9, "/usr/bin/codex") });
    auto scan = scan_tool_processes(Tool::Codex, host);
    ASSERT_TRUE(scan) << scan.error();
    ASSERT_EQ(scan->size(), 1u);
    EXPECT_EQ((*scan)[0].pid, 9u);
}

// The script argument contains byte 0xfe and must still be recognised, and the reported executable
// is the interpreter.
TEST(ScanStaged, ArgumentsThatAreNotUtf8StillMatchTheScript)
{
    StagedHost host(
        { OWN, staged(9, "/usr/bin/node", USER, "node", { "node", "/\xfe/node_modules/@openai/codex/bin/codex.js" }) });
    auto scan = scan_tool_processes(Tool::Codex, host);
    ASSERT_TRUE(scan) << scan.error();
    ASSERT_EQ(scan->size(), 1u);
    EXPECT_EQ((*scan)[0].executable, "/usr/bin/node");
}

// With no matches and an empty approved list, nothing is sent and `changed` is false.
TEST(StopStaged, NothingRunningAndNothingApprovedEndsAtOnce)
{
    StagedHost host({ OWN });
    auto result = stop_processes_blocking(Tool::Claude, {}, StopMode::Request, host);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->remaining.empty());
    EXPECT_TRUE(result->errors.empty());
    EXPECT_FALSE(result->changed);
}

// Requests go out in pid order. Without force the app at pid 20 is asked to quit and the plain
// programs get SIGTERM; forced, all three get SIGKILL.
TEST(StopStaged, AppsAreAskedToQuitUnlessForcedAndFailedRequestsAreNamed)
{
    auto const table = std::vector<ProcessInfo> { OWN, staged(20, "/Applications/Codex.app/Contents/MacOS/Codex"),
        staged(21, "/usr/bin/codex"), staged(22, "/usr/bin/codex") };
    std::vector<RunningProcess> approved;
    {
        StagedHost host(table);
        approved = *scan_tool_processes(Tool::Codex, host);
        // Set after the scan so that the approved list still contains pid 22.
        host.failing = { 22 };
        auto result = stop_processes_blocking(Tool::Codex, approved, StopMode::Request, host);
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->remaining.empty());
        // The failed request is reported by display name and pid, yet the process is not
        // remaining, because the staged host removed it.
        EXPECT_THAT(result->errors, testing::ElementsAre("Codex (PID 22)"));
        EXPECT_FALSE(result->changed);
        EXPECT_THAT(host.m_requests,
            testing::ElementsAre(std::pair<std::uint32_t, std::string> { 20, "quit" },
                std::pair<std::uint32_t, std::string> { 21, "term" },
                std::pair<std::uint32_t, std::string> { 22, "term" }));
    }
    {
        // A fresh host, because the first one's table was emptied by the stop.
        StagedHost host(table);
        auto result = stop_processes_blocking(Tool::Codex, approved, StopMode::Force, host);
        ASSERT_TRUE(result) << result.error();
        EXPECT_THAT(host.m_requests,
            testing::ElementsAre(std::pair<std::uint32_t, std::string> { 20, "kill" },
                std::pair<std::uint32_t, std::string> { 21, "kill" },
                std::pair<std::uint32_t, std::string> { 22, "kill" }));
    }
}

// The record for pid 99 has no running process, so nothing is sent to it, and `changed` stays
// false.
TEST(StopStaged, ApprovedRecordsThatNoLongerRunAreNoReasonToStop)
{
    StagedHost host({ OWN, staged(21, "/usr/bin/codex") });
    std::vector<RunningProcess> approved { RunningProcess { "codex", "Codex", 99, 1099, "/usr/bin/codex", false },
        RunningProcess { "codex", "Codex", 21, 1021, "/usr/bin/codex", false } };
    auto result = stop_processes_blocking(Tool::Codex, approved, StopMode::Request, host);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->remaining.empty());
    EXPECT_FALSE(result->changed);
    EXPECT_THAT(host.m_requests, testing::ElementsAre(std::pair<std::uint32_t, std::string> { 21, "term" }));
}

// Keys are serialised in the order of the struct fields, and `started_at` becomes `startedAt`.
TEST(JsonForms, KeysInFieldOrder)
{
    StopResult result { { RunningProcess { "claude", "Claude Code", 7, 1700000000, "/a/claude", false } },
        { "Codex (PID 3)" }, true };
    EXPECT_EQ(lumetra::tools::stop_result_json(result).dump(),
        R"({"remaining":[{"program":"claude","name":"Claude Code","pid":7,"startedAt":1700000000,)"
        R"x("executable":"/a/claude","isApp":false}],"errors":["Codex (PID 3)"],"changed":true})x");
}

// ---------------------------------------------------------------------------------------------
// Live processes: copies of a small program under the tools' names, started for real.

fs::path fake_program()
{
    // The helper is built next to the tests, and the build passes its directory in as
    // `LUMETRA_BINARY_DIR`.
    return fs::path(LUMETRA_BINARY_DIR) / "fake_tool_process";
}

// `started` is the wall-clock second taken just before the fork, used as the expected start time.
// `reaped` and `status` cache the one `waitpid` that may collect the child.
struct Child {
    pid_t pid = -1;
    std::time_t started = 0;
    bool reaped = false;
    int status = 0;
};

// The test's own children only, so tool programs that other suites start on this machine at the same
// moment neither show up in the checks nor count as unapproved. Everything else is the live table.
class ChildrenHost final : public ProcessHost {
public:
    // Only programs whose executable lies under this folder count as tool processes, apart from
    // the current process itself.
    explicit ChildrenHost(fs::path folder)
        : m_folder(std::move(folder))
    {
    }

    std::vector<ProcessInfo> snapshot(lumetra::platform::ProcessFilter const& keep) const override
    {
        // The trailing slash keeps a sibling folder whose name begins with the same text from
        // matching.
        std::string const prefix = m_folder.string() + "/";
        return lumetra::platform::snapshot_processes([&](lumetra::platform::ProcessProbe const& process) {
            // The current process is kept so the scan can find its owner; without it the scan
            // fails as in the staged tests.
            bool const ours
                = process.pid() == own_pid() || (process.executable() && process.executable()->starts_with(prefix));
            return ours && keep(process);
        });
    }
    std::uint32_t own_pid() const override { return lumetra::platform::current_process_id(); }
    // Stop requests go to the real system host, so the children receive real signals.
    lumetra::Result<void> send_signal(std::uint32_t pid, StopSignal signal) const override
    {
        return lumetra::tools::system_process_host().send_signal(pid, signal);
    }
    lumetra::Result<void> request_app_quit(std::uint32_t pid) const override
    {
        return lumetra::tools::system_process_host().request_app_quit(pid);
    }

private:
    fs::path m_folder;
};

class LiveProcesses : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(fake_program())) << fake_program();
        // Another user runs programs from here too.
        fs::permissions(m_folder,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                | fs::perms::others_exec);
    }

    // Unreaped children are killed and waited for, so that no test leaves a running copy or a
    // zombie that could show up in later scans.
    void TearDown() override
    {
        for (auto& child : m_children) {
            if (!child.reaped) {
                ::kill(child.pid, SIGKILL);
                ::waitpid(child.pid, nullptr, 0);
            }
        }
    }

    // Copies the fake program to a path under the test folder.
    fs::path install(fs::path const& relative)
    {
        auto const target = m_folder / relative;
        fs::create_directories(target.parent_path());
        fs::copy_file(fake_program(), target, fs::copy_options::overwrite_existing);
        return target;
    }

    // Starts a program and waits until it has set up its signals. `as_user` switches the child to
    // another user before it runs the program.
    Child& start(
        fs::path const& program, std::vector<std::string> arguments = {}, std::optional<passwd> as_user = std::nullopt)
    {
        // With no arguments, argv[0] is the program's file name, as a shell would set it.
        if (arguments.empty())
            arguments.push_back(program.filename().string());
        // `execv` needs mutable, null-terminated `char*`. These point into `arguments`, which
        // outlives the fork.
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::string const path = program.string();

        // The readiness pipe. The child's stdout is its write end, and the helper writes 6 bytes
        // there once its signal handling is set up.
        int ready[2];
        // With `O_CLOEXEC` the original descriptors close on exec; the `dup2` copy on stdout does
        // not carry the flag, so only it survives.
        EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        // Taken before the fork, so the recorded second is at most the one the kernel assigns as
        // the start time.
        std::time_t const before = std::time(nullptr);
        pid_t const pid = ::fork();
        // In the child: supplementary groups are dropped, then the gid and the uid, in that order,
        // because after `setuid` the process could no longer change its groups. Status 126 means
        // the user switch failed; 127 means exec failed.
        if (pid == 0) {
            ::dup2(ready[1], STDOUT_FILENO);
            if (as_user
                && (::setgroups(0, nullptr) != 0 || ::setgid(as_user->pw_gid) != 0 || ::setuid(as_user->pw_uid) != 0))
                ::_exit(126);
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(ready[1]);
        // The parent has closed its write end, so if the child dies before writing, `read` returns
        // 0 instead of blocking.
        char buffer[6] = {};
        // Blocks until the helper signals readiness, so a scan or signal never reaches a process
        // that has not yet installed its handlers.
        auto const count = ::read(ready[0], buffer, sizeof buffer);
        ::close(ready[0]);
        EXPECT_EQ(count, 6) << "the program did not start: " << path;
        // A deque keeps earlier elements in place on `push_back`, so the `Child&` references that
        // tests hold stay valid as more children start.
        m_children.push_back(Child { pid, before });
        return m_children.back();
    }

    // Waits for a child that should have ended and tells how.
    static int wait_for_end(Child& child)
    {
        // The status is cached because a child can be reaped only once; later calls and `TearDown`
        // rely on `reaped`.
        if (!child.reaped) {
            ::waitpid(child.pid, &child.status, 0);
            child.reaped = true;
        }
        return child.status;
    }

    // True only while the child exists and has not exited. `WNOHANG` makes `waitpid` return 0
    // instead of blocking.
    static bool still_running(Child const& child)
    {
        int status = 0;
        // A child that has already ended may be collected by this call.
        return ::waitpid(child.pid, &status, WNOHANG) == 0;
    }

    // A failed scan is recorded as a test failure and yields an empty list, so callers can go on
    // with their own assertions.
    [[nodiscard]] std::vector<RunningProcess> scan(Tool tool) const
    {
        ChildrenHost const host(m_folder);
        auto result = scan_tool_processes(tool, host);
        EXPECT_TRUE(result) << result.error();
        // A plain empty list on failure, so size assertions in callers fail visibly.
        return result ? *result : std::vector<RunningProcess> {};
    }

    // Runs the stop through `ChildrenHost`, keeping it blind to tool programs that other suites
    // run on this machine.
    [[nodiscard]] lumetra::Result<StopResult> stop(
        Tool tool, std::vector<RunningProcess> const& approved, StopMode mode) const
    {
        ChildrenHost const host(m_folder);
        return stop_processes_blocking(tool, approved, mode, host);
    }

    ScratchFolder m_scratch;
    fs::path const m_folder = m_scratch.path();
    std::deque<Child> m_children;
};

std::vector<std::uint32_t> pids_of(std::vector<RunningProcess> const& processes)
{
    std::vector<std::uint32_t> pids;
    for (auto const& process : processes)
        pids.push_back(process.pid);
    return pids;
}

// The node process serving `server.js`, the bare node and the two-part version are started only to
// be left out. ChatGPT shows in all three tools' lists.
TEST_F(LiveProcesses, ListsEachToolsProgramsInPidOrder)
{
    auto const node = install("bin/node");
    auto const bun = install("bin/bun");
    auto& node_codex = start(node, { "node", (m_folder / "lib/node_modules/@openai/codex/bin/codex.js").string() });
    auto& codex = start(install("bin/codex"));
    start(node, { "node", (m_folder / "srv/server.js").string() });
    start(node, { "node" });
    auto& claude = start(install("bin/claude"));
    auto& versioned = start(install("home/.local/share/claude/versions/2.1.42"));
    start(install("home/.local/share/claude/versions/2.1"));
    auto& bun_opencode = start(bun, { "bun", (m_folder / "lib/node_modules/opencode-ai/bin/opencode").string() });
    auto& chatgpt = start(install("Applications/ChatGPT.app/Contents/MacOS/ChatGPT"));

    // Scans list in pid order, so the expected pids are sorted before comparing.
    auto const sorted = [](std::initializer_list<pid_t> pids) {
        std::vector<std::uint32_t> list(pids.begin(), pids.end());
        std::sort(list.begin(), list.end());
        return list;
    };
    auto const codex_list = scan(Tool::Codex);
    EXPECT_EQ(pids_of(codex_list), sorted({ node_codex.pid, codex.pid, chatgpt.pid }));
    EXPECT_EQ(pids_of(scan(Tool::Claude)), sorted({ claude.pid, versioned.pid, chatgpt.pid }));
    EXPECT_EQ(pids_of(scan(Tool::OpenCode)), sorted({ bun_opencode.pid, chatgpt.pid }));

    for (auto const& process : codex_list) {
        if (process.pid == static_cast<std::uint32_t>(node_codex.pid)) {
            EXPECT_EQ(
                process, (RunningProcess { "codex", "Codex", process.pid, process.started_at, node.string(), false }));
        } else if (process.pid == static_cast<std::uint32_t>(chatgpt.pid)) {
            EXPECT_EQ(process.program, "chatgpt");
            EXPECT_EQ(process.name, "ChatGPT");
            EXPECT_TRUE(process.is_app);
        }
        // Whole seconds since the epoch, within the clock's rounding of when the test started it.
        auto const child = std::find_if(m_children.begin(), m_children.end(),
            [&](Child const& c) { return static_cast<std::uint32_t>(c.pid) == process.pid; });
        ASSERT_NE(child, m_children.end());
        // A tolerance of 2 seconds covers rounding at either end.
        EXPECT_NEAR(static_cast<double>(process.started_at), static_cast<double>(child->started), 2.0);
    }
}

// The real host sees the whole table, so other processes may appear. Only inclusion, pid order and
// the absence of the current process are checked.
TEST_F(LiveProcesses, TheWholeTableListsThemTooWithoutThisProgram)
{
    auto& first = start(install("bin/codex"));
    auto& second = start(install("other/codex"));
    // No host argument: this runs the scan over the live system table.
    auto result = scan_tool_processes(Tool::Codex);
    ASSERT_TRUE(result) << result.error();
    auto const pids = pids_of(*result);
    EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));
    EXPECT_THAT(
        pids, testing::IsSupersetOf({ static_cast<std::uint32_t>(first.pid), static_cast<std::uint32_t>(second.pid) }));
    EXPECT_THAT(pids, testing::Not(testing::Contains(lumetra::platform::current_process_id())));
}

// Two scans more than a second apart must agree, start time included, which rules out a start time
// taken from the clock at scan time.
TEST_F(LiveProcesses, StartTimeIsTheSameOnEveryScan)
{
    start(install("bin/codex"));
    auto const first = scan(Tool::Codex);
    ASSERT_EQ(first.size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // across a second boundary
    // The whole records are compared, so pid, path and start time must all be unchanged.
    EXPECT_EQ(scan(Tool::Codex), first);
}

// All three matches are approved, so the stop proceeds. Each child, the app included, must then
// die by SIGTERM.
TEST_F(LiveProcesses, StopEndsApprovedProgramsWithSigterm)
{
    auto& codex = start(install("bin/codex"));
    auto& node_codex
        = start(install("bin/node"), { "node", (m_folder / "lib/node_modules/@openai/codex/bin/codex.js").string() });
    auto& app = start(install("Applications/Codex.app/Contents/MacOS/Codex"));
    auto const approved = scan(Tool::Codex);
    ASSERT_EQ(approved.size(), 3u);

    auto result = stop(Tool::Codex, approved, StopMode::Request);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->remaining.empty());
    EXPECT_TRUE(result->errors.empty());
    EXPECT_FALSE(result->changed);
    // Each child ends only once the signal arrives; `wait_for_end` blocks until then.
    for (Child* child : { &codex, &node_codex, &app }) {
        int const status = wait_for_end(*child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << child->pid;
    }
}

// A self-update removes or replaces the file of the program that is running; the kernel then shows
// its executable as "<path> (deleted)". It is still the tool, still running, and still to be stopped.
TEST_F(LiveProcesses, ProgramWhoseFileWasDeletedOrReplacedIsListedAndStopped)
{
    // The claude file is deleted outright, while the codex file is replaced by renaming a new copy
    // over it.
    auto const claude_path = install("bin/claude");
    auto& claude = start(claude_path);
    fs::remove(claude_path);
    auto const codex_path = install("bin/codex");
    auto& codex = start(codex_path);
    auto const update = install("bin/codex.new");
    // Renaming over the path leaves the running codex with a replaced executable while a different
    // file now sits at the path.
    fs::rename(update, codex_path);

    auto const claude_found = scan(Tool::Claude);
    ASSERT_EQ(claude_found.size(), 1u);
    EXPECT_EQ(claude_found[0].pid, static_cast<std::uint32_t>(claude.pid));
    EXPECT_EQ(claude_found[0].executable, claude_path.string());
    auto const codex_found = scan(Tool::Codex);
    ASSERT_EQ(codex_found.size(), 1u);
    EXPECT_EQ(codex_found[0].pid, static_cast<std::uint32_t>(codex.pid));
    EXPECT_EQ(codex_found[0].executable, codex_path.string());

    for (auto const& [tool, found, child] :
        { std::tuple { Tool::Claude, claude_found, &claude }, std::tuple { Tool::Codex, codex_found, &codex } }) {
        SCOPED_TRACE(std::string(lumetra::store::tool_id(tool)));
        auto result = stop(tool, found, StopMode::Request);
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->remaining.empty());
        EXPECT_TRUE(result->errors.empty());
        EXPECT_FALSE(result->changed);
        int const status = wait_for_end(*child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    }
}

// `--ignore-term` makes the helper survive SIGTERM, so a request stop must wait and then report it
// as remaining.
TEST_F(LiveProcesses, ProgramIgnoringSigtermRemainsAfterTheWaitAndAForcedStopEndsIt)
{
    auto& stubborn = start(install("bin/codex"), { "codex", "--ignore-term" });
    auto const approved = scan(Tool::Codex);
    ASSERT_EQ(approved.size(), 1u);

    auto const begin = std::chrono::steady_clock::now();
    auto result = stop(Tool::Codex, approved, StopMode::Request);
    auto const waited = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(result) << result.error();
    // A survivor is reported as remaining, not as an error, and the list is unchanged, so
    // `changed` stays false.
    EXPECT_EQ(result->remaining, approved);
    EXPECT_TRUE(result->errors.empty());
    EXPECT_FALSE(result->changed);
    // About five seconds of waiting for the process to end before giving up on it.
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    EXPECT_TRUE(still_running(stubborn));

    // The remaining list serves as the new approval; forcing sends SIGKILL, which cannot be
    // ignored.
    auto forced = stop(Tool::Codex, result->remaining, StopMode::Force);
    ASSERT_TRUE(forced) << forced.error();
    EXPECT_TRUE(forced->remaining.empty());
    EXPECT_FALSE(forced->changed);
    int const status = wait_for_end(stubborn);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// With one running match left out of the approved list, the stop signals nothing, even when
// forced. It reports every match as remaining with `changed` set.
TEST_F(LiveProcesses, UnapprovedProgramStopsNothing)
{
    auto& first = start(install("bin/codex"));
    auto& second = start(install("other/codex"));
    auto const all = scan(Tool::Codex);
    ASSERT_EQ(all.size(), 2u);

    // Both an empty approval and an approval of only the first process count as changed.
    for (auto const& approved : { std::vector<RunningProcess> {}, std::vector<RunningProcess> { all[0] } }) {
        auto result = stop(Tool::Codex, approved, StopMode::Force);
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->changed);
        EXPECT_EQ(result->remaining, all);
        EXPECT_TRUE(result->errors.empty());
    }
    EXPECT_TRUE(still_running(first));
    EXPECT_TRUE(still_running(second));
}

// Pid and start time together identify a process. A record one second off no longer matches, so
// the live process counts as unapproved.
TEST_F(LiveProcesses, ApprovedRecordWithAnotherStartTimeIsAnotherProcess)
{
    auto& codex = start(install("bin/codex"));
    auto approved = scan(Tool::Codex);
    ASSERT_EQ(approved.size(), 1u);
    // The remaining record carries the real start time, one second later than the edited approval.
    approved[0].started_at -= 1;

    auto result = stop(Tool::Codex, approved, StopMode::Force);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->changed);
    ASSERT_EQ(result->remaining.size(), 1u);
    EXPECT_EQ(result->remaining[0].started_at, approved[0].started_at + 1);
    EXPECT_TRUE(still_running(codex));
}

// Needs root to start a child as `nobody`. `ChildrenHost` sees the child by its path, yet the scan
// drops it for its owner.
TEST_F(LiveProcesses, AnotherUsersProgramsAreLeftOut)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting a program as another user needs root; run the suite as root to cover this";
    passwd const* nobody = ::getpwnam("nobody");
    if (nobody == nullptr)
        GTEST_SKIP() << "this machine has no user 'nobody'";
    auto& foreign = start(install("bin/codex"), {}, *nobody);
    auto& own = start(install("own/codex"));

    // Only the current user's own codex is listed, although the foreign one runs from the same
    // folder tree.
    EXPECT_EQ(pids_of(scan(Tool::Codex)), std::vector<std::uint32_t> { static_cast<std::uint32_t>(own.pid) });
    // The other user's program is really there, and the whole table leaves it out as well.
    auto whole = scan_tool_processes(Tool::Codex);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_THAT(pids_of(*whole), testing::Not(testing::Contains(static_cast<std::uint32_t>(foreign.pid))));
    EXPECT_TRUE(still_running(foreign));
}

} // namespace

/*
 * Tests snapshot_processes, which lists running processes as ProcessInfo records holding pid,
 * name, executable, arguments, owner uid and start time. Its filtered form passes a ProcessProbe
 * for each process to a predicate and reads full records only for the kept ones. filter_processes
 * does the same over a table already in hand, and the tests also cover the stop-signal calls.
 * Children start through StartedChild, which waits until /proc shows the new program and kills and
 * reaps the child when it leaves scope.
 */
#include "platform/process_table.hpp"

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process_control.hpp"
#include "support/scratch_environment.hpp"

namespace {

namespace fs = std::filesystem;
using lumetra::platform::ProcessInfo;
using lumetra::platform::snapshot_processes;

// A child started from a given program file with given arguments, killed and reaped at the end.
class StartedChild {
public:
    // m_started is taken before the fork, so it lies within about a second of the kernel's start
    // time; the tests allow 2 seconds.
    StartedChild(fs::path const& program, std::vector<std::string> arguments)
        : m_started(std::time(nullptr))
    {
        // argv points into the by-value arguments, which are not changed afterwards, so the
        // pointers stay valid until execv in the child.
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        // The path string is built before the fork, so the child only calls execv and _exit.
        std::string const path = program.string();
        m_pid = ::fork();
        // Child branch: exits with 127 if execv fails, and never returns into the test.
        if (m_pid == 0) {
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        }
        // The record must show the new program, not the forked copy of this one. The kernel points
        // the exe link at the new program before it has laid out the arguments, so both are waited
        // for: a snapshot in between reads an empty argument list.
        auto const folder = fs::path("/proc") / std::to_string(m_pid);
        // The wait is bounded at 30 s; if it runs out, the constructor returns anyway and the
        // test's own checks fail.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code error;
            // canonical resolves program to the resolved form the exe link shows. The error_code
            // overload returns an empty path instead of throwing while the link cannot be read
            // yet.
            if (fs::read_symlink(folder / "exe", error) == fs::canonical(program)
                && !lumetra::testing_support::read_file(folder / "cmdline").empty())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Kills and reaps only if wait() has not already reaped the child, so a pid that is already
    // reaped is not signalled.
    ~StartedChild()
    {
        if (!m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    [[nodiscard]] std::uint32_t pid() const { return static_cast<std::uint32_t>(m_pid); }
    [[nodiscard]] std::time_t started() const { return m_started; }
    // Blocks until the child ends and returns the raw waitpid status for the WIFSIGNALED checks.
    int wait()
    {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_reaped = true;
        return status;
    }

private:
    pid_t m_pid = -1;
    std::time_t m_started;
    bool m_reaped = false;
};

// Linear search by pid; gives nullopt when the table has no such process.
std::optional<ProcessInfo> find(std::vector<ProcessInfo> const& table, std::uint32_t pid)
{
    for (auto const& process : table) {
        if (process.pid == pid)
            return process;
    }
    return std::nullopt;
}

class ProcessTable : public testing::Test {
protected:
    lumetra::testing_support::ScratchFolder m_scratch;
    // Initialised after m_scratch by declaration order, so the scratch folder already exists.
    fs::path const m_folder = m_scratch.path();
};

TEST_F(ProcessTable, RecordHoldsPathArgumentsOwnerAndStartTime)
{
    // The test helper that waits whatever its arguments (sleep would refuse these).
    auto const program = m_folder / "waiter";
    // The helper is copied under a new name, so the record's name and executable must come from
    // this copy.
    fs::copy_file(fs::path(LUMETRA_BINARY_DIR) / "fake_tool_process", program);
    // A blank-containing argument and an empty last argument must each stay a separate entry in
    // the record.
    StartedChild child(program, { "waiter", "30", "two words", "" });

    auto const table = snapshot_processes();
    auto const record = find(table, child.pid());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "waiter");
    EXPECT_EQ(record->executable, program.string());
    EXPECT_THAT(record->arguments, testing::ElementsAre("waiter", "30", "two words", ""));
    EXPECT_EQ(record->owner_uid, ::getuid());
    EXPECT_NEAR(static_cast<double>(record->started_at), static_cast<double>(child.started()), 2.0);

    // The test's own process must appear too, with this user as owner.
    auto const own = find(table, lumetra::platform::current_process_id());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->owner_uid, ::getuid());
}

TEST_F(ProcessTable, NameWithParenthesesAndBlanksDoesNotShiftTheFields)
{
    // The name has ')' and blanks inside it. Ending the name at the first ')' in /proc/<pid>/stat
    // or splitting on blanks would misread later fields such as the start time.
    auto const program = m_folder / "a) b (c) d";
    fs::copy_file("/bin/sleep", program);
    // argv[0] is "x", yet the record's name is expected to be the program file's name.
    StartedChild child(program, { "x", "30" });
    auto const record = find(snapshot_processes(), child.pid());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "a) b (c) d");
    EXPECT_NEAR(static_cast<double>(record->started_at), static_cast<double>(child.started()), 2.0);
}

// The kernel marks the executable of a program whose file is gone with " (deleted)"; the mark is
// not part of the path, while a file that is really named that way keeps its whole name.
TEST_F(ProcessTable, ExecutableWhoseFileIsGoneKeepsItsPathWithoutTheKernelsMark)
{
    auto const removed = m_folder / "removed";
    fs::copy_file(fs::path(LUMETRA_BINARY_DIR) / "fake_tool_process", removed);
    StartedChild removed_child(removed, { "removed", "30" });
    // Removed after the child has started, so the kernel marks its exe link as deleted.
    fs::remove(removed);
    // A file whose real name ends in " (deleted)" must keep that suffix in its executable path.
    auto const named = m_folder / "named (deleted)";
    fs::copy_file(fs::path(LUMETRA_BINARY_DIR) / "fake_tool_process", named);
    StartedChild named_child(named, { "named", "30" });

    auto const table = snapshot_processes();
    auto const removed_record = find(table, removed_child.pid());
    ASSERT_TRUE(removed_record);
    EXPECT_EQ(removed_record->executable, removed.string());
    auto const named_record = find(table, named_child.pid());
    ASSERT_TRUE(named_record);
    EXPECT_EQ(named_record->executable, named.string());
}

TEST_F(ProcessTable, StartTimeIsTheSameOnEverySnapshot)
{
    StartedChild child("/bin/sleep", { "sleep", "30" });
    auto const first = find(snapshot_processes(), child.pid());
    ASSERT_TRUE(first);
    // Four snapshots 350 ms apart span about 1.4 s, and the start time must read the same in each
    // of them.
    for (int round = 0; round < 4; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
        auto const again = find(snapshot_processes(), child.pid());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->started_at, first->started_at);
    }
}

TEST_F(ProcessTable, ProcessThatHasExitedButIsNotReapedIsLeftOut)
{
    // The child exits at once and is only reaped at the end, so it stays a zombie meanwhile.
    pid_t const pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    auto const stat = fs::path("/proc") / std::to_string(pid) / "stat";
    bool zombie = false;
    // Polls the stat file for up to 200 tries of 10 ms, looking for state Z just after the ") "
    // that closes the name.
    for (int attempt = 0; attempt < 200 && !zombie; ++attempt) {
        zombie = lumetra::testing_support::read_file(stat).find(") Z ") != std::string::npos;
        if (!zombie)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(zombie);
    // A zombie must not appear in the snapshot even though its /proc entry still exists.
    EXPECT_FALSE(find(snapshot_processes(), static_cast<std::uint32_t>(pid)));
    ::waitpid(pid, nullptr, 0);
}

TEST_F(ProcessTable, FilterSeesEveryProcessAndOnlyKeptOnesAreRead)
{
    StartedChild child("/bin/sleep", { "sleep", "30" });
    std::size_t seen = 0;
    bool saw_child_path = false;
    // The predicate is called with a probe for every process. Only the child is kept, and its
    // executable is read through the probe before the full record is built.
    auto const kept = snapshot_processes([&](lumetra::platform::ProcessProbe const& probe) {
        ++seen;
        if (probe.pid() != child.pid())
            return false;
        saw_child_path = probe.executable() == fs::canonical("/bin/sleep").string();
        return true;
    });
    // More than two calls shows the filter visited processes beyond the child and this test.
    EXPECT_GT(seen, 2u);
    EXPECT_TRUE(saw_child_path);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].pid, child.pid());
    EXPECT_THAT(kept[0].arguments, testing::ElementsAre("sleep", "30"));

    // The same filter over a table in hand.
    auto const again = lumetra::platform::filter_processes(
        snapshot_processes(), [&](lumetra::platform::ProcessProbe const& probe) { return probe.pid() == child.pid(); });
    ASSERT_EQ(again.size(), 1u);
    // The same start time from both routes shows filter_processes keeps the records it is given.
    EXPECT_EQ(again[0].started_at, kept[0].started_at);
}

TEST_F(ProcessTable, StopSignalsReachOneProcessAndNameTheirFailure)
{
    StartedChild term("/bin/sleep", { "sleep", "30" });
    // request_app_quit must deliver SIGTERM, which the reaped status below confirms.
    ASSERT_TRUE(lumetra::platform::request_app_quit(term.pid()).has_value());
    int status = term.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);

    StartedChild kill("/bin/sleep", { "sleep", "30" });
    ASSERT_TRUE(lumetra::platform::send_stop_signal(kill.pid(), lumetra::platform::StopSignal::Kill).has_value());
    status = kill.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // The child was reaped by wait(), so its pid is gone and kill's failure text is expected.
    auto const gone = lumetra::platform::send_stop_signal(kill.pid(), lumetra::platform::StopSignal::Terminate);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), fmt::format("kill {}: No such process", kill.pid()));

    // 0 and values that turn negative would address process groups.
    for (std::uint32_t const group : { 0u, 0xFFFFFFFFu, 0x80000000u }) {
        auto const refused = lumetra::platform::send_stop_signal(group, lumetra::platform::StopSignal::Terminate);
        ASSERT_FALSE(refused);
        // The refusal reports the id as given, unsigned, so 0xFFFFFFFF appears as 4294967295.
        EXPECT_EQ(refused.error(), fmt::format("kill {}: not a single process id", group));
    }
}

} // namespace

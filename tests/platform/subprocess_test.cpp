/*
 * Exercises Child and the run helpers in several ways: spawning with a choice per standard stream
 * (null, capture, or a given file), waiting with or without a time limit, killing and reaping, and
 * reporting failures to start. Results are checked for success first and print error() when they
 * fail. With a time limit, an inner optional is empty if the limit passed. Most tests end by
 * asking whether the pid was reaped, so that no zombie is left behind.
 */
#include "platform/subprocess.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scratch_environment.hpp"

namespace lumetra::platform {
namespace {

using testing::HasSubstr;
using testing_support::EnvironmentGuard;
using testing_support::ScratchFolder;
using testing_support::write_program;

// A pid that was reaped is gone from the process table: no zombie is left behind.
bool is_gone(pid_t pid)
{
    // waitpid giving ECHILD means the pid is no longer a child to reap, and kill with signal 0
    // giving ESRCH means no process has that id. Both must hold. Each errno is read right after
    // its own failing call, because && stops at the first false.
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD && ::kill(pid, 0) == -1 && errno == ESRCH;
}

SpawnOptions captured()
{
    // The order is standard input, output and error.
    return { Stream::null(), Stream::capture(), Stream::capture() };
}

TEST(Subprocess, CapturesBothStreamsByteForByteAndTheExitCode)
{
    // The script writes bytes above 0x7F that are not valid UTF-8, so any text conversion of the
    // captured streams would make the comparisons below fail.
    auto child
        = Child::spawn("/bin/sh", { "-c", R"(printf 'out\377\376\n'; printf 'err\300' >&2; exit 3)" }, captured());
    ASSERT_TRUE(child) << child.error();
    auto status = child->wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 3);
    // An exit code of 3 is not success.
    EXPECT_FALSE(status->success());
    EXPECT_EQ(child->captured_output(), "out\xFF\xFE\n");
    EXPECT_EQ(child->captured_error(), "err\xC0");
    EXPECT_TRUE(is_gone(child->pid()));
}

TEST(Subprocess, DrainsOutputLargerThanAPipeWhileWaiting)
{
    // Both streams far beyond the pipe buffer: a parent that waited before reading would hang here.
    auto run = run_captured("/bin/sh", { "-c", "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2" });
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run->status.success());
    EXPECT_EQ(run->output.size(), 3'000'000u);
    EXPECT_EQ(run->error.size(), 2'000'000u);
}

TEST(Subprocess, ATimeLimitLeavesTheChildRunningUntilItIsKilledAndReaped)
{
    // Empty options: nothing is captured.
    auto child = Child::spawn("/bin/sleep", { "30" }, {});
    ASSERT_TRUE(child) << child.error();
    auto const started = std::chrono::steady_clock::now();
    auto outcome = child->wait_for(std::chrono::seconds(1));
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_FALSE(outcome->has_value());
    // The slack of 10 ms below the one-second limit allows for clock granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(990));
    // Signal 0 only tests existence; a result of 0 shows that wait_for did not kill the child when
    // the limit passed.
    EXPECT_EQ(::kill(child->pid(), 0), 0); // still there

    auto status = child->kill_and_reap();
    ASSERT_TRUE(status) << status.error();
    // A child ended by a signal has exited false and reports the signal instead of a code.
    EXPECT_FALSE(status->exited);
    EXPECT_EQ(status->signal, SIGKILL);
    EXPECT_TRUE(child->reaped());
    EXPECT_TRUE(is_gone(child->pid()));
}

TEST(Subprocess, AChildThatEndsWithinTheLimitIsReapedWithItsStatus)
{
    // The shell sends SIGTERM to itself through $$, so it ends by a signal well within the limit.
    auto child = Child::spawn("/bin/sh", { "-c", "kill -TERM $$" }, {});
    ASSERT_TRUE(child) << child.error();
    auto outcome = child->wait_for(std::chrono::seconds(5));
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ((*outcome)->signal, SIGTERM);
    EXPECT_TRUE(is_gone(child->pid()));
}

TEST(Subprocess, DestroyingARunningChildKillsAndReapsIt)
{
    pid_t pid = -1;
    {
        auto child = Child::spawn("/bin/sleep", { "30" }, {});
        ASSERT_TRUE(child) << child.error();
        pid = child->pid();
        // At the end of the scope, moved's destructor must kill and reap the process. The
        // moved-from child must leave the pid alone.
        Child moved = std::move(*child); // The moved-from child no longer owns the process.
        EXPECT_EQ(::kill(pid, 0), 0);
    }
    EXPECT_TRUE(is_gone(pid));
}

// A process that exists and is not a zombie (an orphan's zombie may wait for an init that never reaps).
bool is_running(pid_t pid)
{
    // A stat line reads "pid (name) state ...". The name may itself hold ')', so rfind takes the
    // last one, and the state letter sits two places after it. A missing file leaves text empty,
    // which gives false.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    auto const close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

template <class Check> bool eventually(Check const& check)
{
    // Polls every 20 ms for up to a minute.
    for (auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        if (check())
            return true;
    }
    // One last check after the deadline, so a state reached just as time ran out still counts.
    return check();
}

TEST(Subprocess, KillingAChildEndsWhatItStartedToo)
{
    ScratchFolder const scratch;
    auto const helper_file = scratch.path() / "helper";
    // The shell starts sleep in the background, writes its pid to the file, then waits. The helper
    // is therefore the test's grandchild, not its child.
    auto child = Child::spawn("/bin/sh", { "-c", "sleep 100000 & echo $! > '" + helper_file.string() + "'; wait" }, {});
    ASSERT_TRUE(child) << child.error();
    // getpgid equal to the pid means the child leads its own process group, which is what lets one
    // kill reach the helper too.
    EXPECT_EQ(::getpgid(child->pid()), child->pid()) << "the child leads a process group of its own";
    pid_t helper = 0;
    // The file may be absent or half written at first, so it is read until a positive pid appears.
    ASSERT_TRUE(eventually([&] {
        std::ifstream in(helper_file);
        return static_cast<bool>(in >> helper) && helper > 0;
    }));
    EXPECT_TRUE(is_running(helper));

    auto status = child->kill_and_reap();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->signal, SIGKILL);
    // The helper is not this process's child, so it cannot be reaped here. It is polled until it
    // is no longer running or is only a zombie.
    EXPECT_TRUE(eventually([&] { return !is_running(helper); })) << "the helper " << helper << " outlived the kill";
}

TEST(Subprocess, RunWithATimeLimitKillsAndReapsAChildThatRunsTooLong)
{
    auto quick = run_captured_for("/bin/sh", { "-c", "echo done" }, std::chrono::seconds(30));
    ASSERT_TRUE(quick) << quick.error();
    ASSERT_TRUE(quick->has_value());
    EXPECT_TRUE((*quick)->status.success());
    EXPECT_EQ((*quick)->output, "done\n");

    // exec replaces the shell with sleep. The call itself succeeds, but the inner optional is
    // empty because the limit passed.
    auto hung = run_captured_for("/bin/sh", { "-c", "echo early; exec sleep 100000" }, std::chrono::seconds(1));
    ASSERT_TRUE(hung) << hung.error();
    EXPECT_FALSE(hung->has_value());
}

struct StartFailureCase {
    char const* name;
    char const* script; // nullptr: no file at all
    // Permission bits for write_program; 0644 carries no execute bit.
    mode_t mode;
    char const* reason;
};

class SubprocessStartFailure : public testing::TestWithParam<StartFailureCase> { };

TEST_P(SubprocessStartFailure, FailsWithTheSystemsReason)
{
    ScratchFolder folder;
    auto const program = folder / "tool";
    // With no script, no file is written, so spawn meets a missing path.
    if (GetParam().script != nullptr)
        write_program(program, GetParam().script, GetParam().mode);
    auto child = Child::spawn(program, {}, captured());
    // The failure must come from spawn itself and carry the system's error text.
    ASSERT_FALSE(child);
    EXPECT_THAT(child.error(), HasSubstr(GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(Cases, SubprocessStartFailure,
    testing::Values(StartFailureCase { "missing", nullptr, 0, "No such file or directory" },
        StartFailureCase { "not_executable", "echo hi", 0644, "Permission denied" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(Subprocess, ChildGetsTheApplicationsEnvironmentAndWorkingFolderAndAnEmptyInput)
{
    // setenv and current_path below change state for the whole test process.
    EnvironmentGuard guard;
    ScratchFolder folder;
    ::setenv("LUMETRA_PROBE", "from the parent", 1);
    std::filesystem::current_path(folder.path());
    // cat copies standard input. It must meet end of input at once, so nothing appears between the
    // second '|' and "end".
    auto run = run_captured("/bin/sh", { "-c", R"(printf '%s|%s|' "$LUMETRA_PROBE" "$PWD"; cat; echo end)" });
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->output, "from the parent|" + folder.path().string() + "|end\n");
}

TEST(Subprocess, StandardInputCannotBeCaptured)
{
    // Capture applies only to the two outputs; spawn refuses before starting anything.
    auto child = Child::spawn("/bin/true", {}, { Stream::capture(), Stream::null(), Stream::null() });
    ASSERT_FALSE(child);
    EXPECT_THAT(child.error(), HasSubstr("standard input"));
}

TEST(Subprocess, OutputToAnAnonymousTemporaryFileIsReadBackFromItsStart)
{
    auto file = TempFile::create();
    ASSERT_TRUE(file) << file.error();
    // The duplicate descriptor becomes the child's standard output, while file keeps its own
    // descriptor to read back from.
    auto copy = file->duplicate();
    ASSERT_TRUE(copy) << copy.error();
    auto child = Child::spawn("/bin/sh", { "-c", "printf '0123456789'; printf ignored >&2" },
        { Stream::null(), Stream::file(*copy), Stream::null() });
    ::close(*copy);
    ASSERT_TRUE(child) << child.error();
    auto outcome = child->wait_for(std::chrono::seconds(5));
    ASSERT_TRUE(outcome && outcome->has_value());
    EXPECT_TRUE((*outcome)->success());

    auto size = file->size();
    ASSERT_TRUE(size) << size.error();
    // Ten digits only; standard error went to null, so "ignored" never reaches the file.
    EXPECT_EQ(*size, 10u);
    // Reading stops one byte past the limit, so "longer than the limit" shows without reading it all.
    EXPECT_EQ(file->read_from_start(4).value(), "01234");
    // A limit equal to the size reads everything, with no extra byte to find.
    EXPECT_EQ(file->read_from_start(10).value(), "0123456789");
    // A limit past the end gives just what the file holds.
    EXPECT_EQ(file->read_from_start(100).value(), "0123456789");
}

} // namespace
} // namespace lumetra::platform

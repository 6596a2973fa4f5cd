/*
 * Tests FileLock::acquire, which takes an exclusive lock on a file until a steady_clock deadline
 * and returns either the held lock or an error text. The lock is held by a forked child or by a
 * second acquire in this process. Waiters must time out, stop when their predicate says to stop,
 * and get the lock once the holder dies or its last moved-to owner is destroyed. A symlink, FIFO
 * or folder at the lock path must be refused without touching anything else, and a created lock
 * file must have mode 0600.
 */
#include "platform/file_lock.hpp"

#include <chrono>
#include <filesystem>
#include <optional>

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/file_fixture.hpp"
#include "support/scratch_environment.hpp"

namespace lumetra::platform {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing_support::ScratchFolder;

// Turns a wait into the steady_clock deadline that acquire takes.
auto in(std::chrono::milliseconds wait)
{
    return std::chrono::steady_clock::now() + wait;
}

// A process of its own holding the lock (flock belongs to the open file, so a second open in this
// process would also do; another process is what the lock is for). It holds until killed.
pid_t hold_in_another_process(std::filesystem::path const& path)
{
    // The pipe lets the parent block until the child reports whether it got the lock, so the test
    // never races ahead of the child's acquire.
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    pid_t const pid = ::fork();
    // Child branch: it reports '1' or '0' and then pauses forever, so it ends only when a signal
    // kills it.
    if (pid == 0) {
        ::close(ready[0]);
        auto held = FileLock::acquire(path, in(10s));
        char const answer = held ? '1' : '0';
        (void)!::write(ready[1], &answer, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char answer = '0';
    (void)!::read(ready[0], &answer, 1);
    ::close(ready[0]);
    // Gives -1 when the pipe fails, the child could not lock, or the read got nothing, since
    // answer then stays '0'.
    return answer == '1' ? pid : -1;
}

TEST(FileLock, AHolderInAnotherProcessMakesTheWaitRunOutUntilItDies)
{
    ScratchFolder folder;
    auto const path = folder / "app.lock";
    pid_t const holder = hold_in_another_process(path);
    ASSERT_GT(holder, 0);

    auto const started = std::chrono::steady_clock::now();
    auto waited = FileLock::acquire(path, in(200ms));
    ASSERT_FALSE(waited);
    EXPECT_THAT(waited.error(), HasSubstr("still held by another process"));
    // The failed acquire must have used the whole 200 ms wait rather than giving up early.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);

    // Killed outright, as a crashed instance would be: the kernel lets go of its lock.
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    auto taken = FileLock::acquire(path, in(10s));
    ASSERT_TRUE(taken) << taken.error();
    struct stat status { };
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // Only the permission bits are compared: the lock file is expected to have been created as
    // 0600.
    EXPECT_EQ(status.st_mode & 0777, 0600);
}

TEST(FileLock, TheNextWaiterGetsItOnceTheHolderLetsGo)
{
    ScratchFolder folder;
    auto const path = folder / "app.lock";
    std::optional<FileLock> first;
    {
        auto taken = FileLock::acquire(path, in(1s));
        ASSERT_TRUE(taken) << taken.error();
        // Moved out of the inner expected so that the optional alone decides how long the lock
        // lives.
        first.emplace(std::move(*taken));
    }
    // A second open of the same file is a second holder, even in this process.
    EXPECT_FALSE(FileLock::acquire(path, in(50ms)));
    FileLock moved = std::move(*first);
    // Destroys the moved-from lock. The check that follows shows this does not release anything,
    // because moved still owns it.
    first.reset();
    EXPECT_FALSE(FileLock::acquire(path, in(50ms))) << "moving hands the lock over, it does not let go";
    {
        // Destroying the last owner at the end of this scope is what releases the lock.
        [[maybe_unused]] FileLock gone = std::move(moved);
    }
    EXPECT_TRUE(FileLock::acquire(path, in(1s)));
}

TEST(FileLock, AWaiterThatMayNoLongerWaitStopsAtOnce)
{
    ScratchFolder folder;
    auto const path = folder / "app.lock";
    auto held = FileLock::acquire(path, in(1s));
    ASSERT_TRUE(held) << held.error();
    auto const started = std::chrono::steady_clock::now();
    // The third argument tells acquire whether it may keep waiting. Returning false has to end the
    // wait long before the 60 s deadline.
    auto waited = FileLock::acquire(path, in(60s), [] { return false; });
    ASSERT_FALSE(waited);
    EXPECT_THAT(waited.error(), HasSubstr("no longer waited for"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// One way to put something other than a regular file at the lock path, with the text the refusal
// must contain.
struct PlantedCase {
    char const* name;
    // plant receives the lock path and a second path that must never come into being. The symlink
    // case points the lock at it, so a followed link would create it.
    void (*plant)(std::filesystem::path const& lock, std::filesystem::path const& elsewhere);
    char const* reason;
};

class FileLockPlanted : public testing::TestWithParam<PlantedCase> { };

TEST_P(FileLockPlanted, IsRefusedAndNothingIsCreatedElsewhere)
{
    ScratchFolder folder;
    auto const path = folder / "app.lock";
    auto const elsewhere = folder / "elsewhere";
    GetParam().plant(path, elsewhere);
    auto taken = FileLock::acquire(path, in(1s));
    ASSERT_FALSE(taken);
    EXPECT_THAT(taken.error(), HasSubstr(GetParam().reason));
    // Fails if acquire followed the planted symlink and created its target.
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

INSTANTIATE_TEST_SUITE_P(Cases, FileLockPlanted,
    testing::Values(
        PlantedCase { "Symlink",
            [](auto const& lock, auto const& elsewhere) { std::filesystem::create_symlink(elsewhere, lock); },
            "Too many levels of symbolic links" },
        PlantedCase {
            "Fifo", [](auto const& lock, auto const&) { ::mkfifo(lock.c_str(), 0600); }, "not a regular file" },
        PlantedCase { "Folder", [](auto const& lock, auto const&) { std::filesystem::create_directory(lock); },
            "Is a directory" }),
    [](auto const& info) { return info.param.name; });

} // namespace
} // namespace lumetra::platform

/*
 * Tests Runtime, whose worker threads run fire-and-forget tasks from spawn_task and jobs from
 * spawn_blocking. A job's handle join gives either the value or an error text. The tests cover
 * exceptions turned into failure text, joining only once, move-only and void jobs, and a task
 * blocking on a job without starving other tasks. They also cover stop, which waits for running
 * work up to a limit, drops queued work and leaves later work unrun.
 */
#include "platform/runtime.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using lumetra::platform::Runtime;

TEST(Runtime, BlockingJobGivesItsValueFromAnotherThread)
{
    // The free spawn_blocking must also run the job on a thread other than the caller's.
    auto job = lumetra::platform::spawn_blocking([] { return std::this_thread::get_id(); });
    auto value = job.join();
    ASSERT_TRUE(value) << value.error();
    EXPECT_NE(*value, std::this_thread::get_id());
}

TEST(Runtime, JobThatThrowsBecomesAFailureTextAndTheHandleJoinsOnce)
{
    Runtime runtime(1, 1);
    auto job = runtime.spawn_blocking([]() -> int { throw std::runtime_error("disk gone"); });
    auto value = job.join();
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), "blocking task failed: disk gone");
    // A second join gives an error instead of the value again.
    auto again = job.join();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "blocking task was already joined");
}

TEST(Runtime, MoveOnlyJobsAndVoidJobs)
{
    Runtime runtime(1, 1);
    auto owned = std::make_unique<int>(41);
    // The move-only capture shows that spawn_blocking accepts callables that cannot be copied.
    auto job = runtime.spawn_blocking([owned = std::move(owned)] { return *owned + 1; });
    EXPECT_EQ(job.join().value_or(0), 42);
    std::atomic<bool> ran = false;
    // A void job's join gives a success with no value.
    auto done = runtime.spawn_blocking([&] { ran = true; });
    EXPECT_TRUE(done.join().has_value());
    EXPECT_TRUE(ran);
}

TEST(Runtime, TaskThatThrowsLeavesTheWorkerServing)
{
    Runtime runtime(1, 1);
    // The thrown exception must not end the single worker; the second task running proves it still
    // serves.
    runtime.spawn_task([] { throw std::runtime_error("task blew up"); });
    std::promise<std::thread::id> second;
    auto future = second.get_future();
    runtime.spawn_task([&second] { second.set_value(std::this_thread::get_id()); });
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The task ran on a worker, not on the test's thread.
    EXPECT_NE(future.get(), std::this_thread::get_id());
}

TEST(Runtime, TaskAwaitingABlockingJobDoesNotHoldUpOtherTasks)
{
    // The first task waits on a job that only ends once the second task has run, so the second
    // must get a worker of its own while the first waits.
    Runtime runtime(2, 2);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<int> first_result;
    std::promise<void> second_ran;
    runtime.spawn_task([&] {
        auto job = runtime.spawn_blocking([released] {
            released.wait();
            return 7;
        });
        first_result.set_value(job.join().value_or(-1));
    });
    runtime.spawn_task([&] { second_ran.set_value(); });
    // The second task has to run while the first is still blocked in join.
    EXPECT_EQ(second_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Only now is the job released, letting the first task finish with 7.
    release.set_value();
    auto first = first_result.get_future();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(first.get(), 7);
}

} // namespace

TEST(Runtime, StopLetsRunningWorkEndDropsWhatIsQueuedAndJoins)
{
    Runtime runtime(1, 1);
    std::promise<void> running;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> first_done = false;
    std::atomic<bool> queued_ran = false;
    runtime.spawn_task([&] {
        running.set_value();
        released.wait();
        first_done = true;
    });
    runtime.spawn_task([&] { queued_ran = true; }); // Behind the first on the only worker.
    // Waits until the first task runs, so stop finds it mid-run and the second still queued.
    running.get_future().wait();

    // stop runs on another thread because it blocks until the running task ends.
    auto stopped = std::async(std::launch::async, [&] { return runtime.stop(std::chrono::seconds(30)); });
    // A stop still pending after 100 ms shows it waits for the running task.
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "the running task is waited for";
    release.set_value();
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(stopped.get());
    EXPECT_TRUE(first_done);
    // The queued task was dropped, never run.
    EXPECT_FALSE(queued_ran);

    std::atomic<bool> late_ran = false;
    runtime.spawn_task([&] { late_ran = true; });
    // After stop no work runs. The job's handle reports "Broken promise", the text a std::future
    // gives when its promise was destroyed unset.
    auto job = runtime.spawn_blocking([&] { late_ran = true; });
    auto joined = job.join();
    ASSERT_FALSE(joined);
    EXPECT_THAT(joined.error(), testing::HasSubstr("Broken promise"));
    EXPECT_FALSE(late_ran);
}

TEST(Runtime, StopGivesUpAtItsLimitAndLeavesTheThreadsAlone)
{
    // Heap-allocated so it can be deleted while its worker is still blocked after stop gave up.
    auto* runtime = new Runtime(1, 1);
    std::promise<void> running;
    std::promise<void> release;
    auto released = release.get_future().share();
    runtime->spawn_task([&running, released] {
        running.set_value();
        released.wait();
    });
    running.get_future().wait();
    auto const started = std::chrono::steady_clock::now();
    // With a 100 ms limit and the task still blocked, stop must return false and do so promptly.
    EXPECT_FALSE(runtime->stop(std::chrono::milliseconds(100)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // Destroying it now must neither wait for nor pull the pools from under the running thread.
    delete runtime;
    // Unblocks the task so its thread can finish after the runtime is gone.
    release.set_value();
}

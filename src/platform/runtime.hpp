#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "result.hpp"

namespace lumetra::platform {

namespace detail {
// Hides Asio from everyone who includes this header.
class Pools;

[[nodiscard]] std::string describe_exception(std::exception_ptr const& error);
} // namespace detail

// The handle of one job on the blocking pool. `join` waits for the job and gives its value, or the
// text of the exception that ended it, so a failed job never escapes as an exception.
template <class T> class BlockingJob {
public:
    explicit BlockingJob(std::future<T> future)
        : m_future(std::move(future))
    {
    }

    [[nodiscard]] Result<T> join()
    {
        if (!m_future.valid())
            return fail("blocking task was already joined");
        try {
            if constexpr (std::is_void_v<T>) {
                m_future.get();
                return {};
            } else {
                return m_future.get();
            }
        } catch (...) {
            return fail(describe_failure(std::current_exception()));
        }
    }

private:
    static std::string describe_failure(std::exception_ptr const& error)
    {
        return "blocking task failed: " + detail::describe_exception(error);
    }

    std::future<T> m_future;
};

// Worker threads for the command tasks and a separate pool for the blocking work those tasks hand
// off, so a task that waits on files or child processes never starves the tasks behind it.
class Runtime {
public:
    // What `stop` waits for at most when the application ends: the children are killed and every
    // wait gives up first, so what is left is a write finishing, which takes milliseconds.
    static constexpr std::chrono::milliseconds STOP_LIMIT { 5000 };

    // Starting a thread is the one failure here; the program cannot answer commands without its
    // threads, so it ends with "OS can't spawn worker thread: {}".
    Runtime(std::size_t worker_threads, std::size_t blocking_threads);
    ~Runtime();
    Runtime(Runtime const&) = delete;
    Runtime& operator=(Runtime const&) = delete;

    // Runs the task detached on a worker thread; nothing waits for it. An exception that leaves the
    // task is written to standard error and the worker carries on. Once the runtime is stopping, a
    // task is dropped unrun, and so is one that was still queued.
    void spawn_task(std::move_only_function<void()> task);

    // Runs the job on the blocking pool and returns at once with its handle. Once the runtime is
    // stopping the job is dropped unrun and its handle fails with a broken promise.
    template <class F> [[nodiscard]] auto spawn_blocking(F&& job) -> BlockingJob<std::invoke_result_t<std::decay_t<F>&>>
    {
        using Value = std::invoke_result_t<std::decay_t<F>&>;
        std::packaged_task<Value()> packaged(std::forward<F>(job));
        auto future = packaged.get_future();
        post_blocking([packaged = std::move(packaged)]() mutable { packaged(); });
        return BlockingJob<Value>(std::move(future));
    }

    // Lets the running tasks and jobs end (nothing queued starts any more) and joins the threads of
    // both pools, waiting at most `limit`. True when every thread has been joined; otherwise the
    // threads are left to the process's end and the runtime is never torn down.
    [[nodiscard]] bool stop(std::chrono::milliseconds limit);

private:
    void post_blocking(std::move_only_function<void()> job);

    std::shared_ptr<detail::Pools> m_pools;
    bool m_joined = false;
};

// The one runtime of the program, started on first use and never destroyed: a detached task may
// still run when a test program returns from main. The application itself ends through
// `end_process`, which stops it first.
[[nodiscard]] Runtime& global_runtime();

// Whether the application has begun to end: from then on no task, blocking job or child starts,
// and the waits that can give up (the settings lock, an HTTP request) do.
[[nodiscard]] bool ending();

// The application's end, short of leaving: marks it ending, kills the process group of every child
// still running (and of any started after this), and stops the global runtime with its limit.
// True when every pool thread was joined.
[[nodiscard]] bool wind_down();

// The one way the application ends once its threads have started, whatever ended it (the window
// closed, SIGTERM, SIGINT, SIGHUP): `wind_down`, the standard streams flushed, then the process ends
// with `status` without running static destructors, since a thread left behind the limit may still
// use them.
[[noreturn]] void end_process(int status);

// Shorthands on the global runtime.
inline void spawn_task(std::move_only_function<void()> task)
{
    global_runtime().spawn_task(std::move(task));
}

template <class F> [[nodiscard]] auto spawn_blocking(F&& job)
{
    return global_runtime().spawn_blocking(std::forward<F>(job));
}

} // namespace lumetra::platform

#include "platform/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <system_error>
#include <thread>

#include <unistd.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "platform/error_line.hpp"
#include "platform/subprocess.hpp"

namespace lumetra::platform {

namespace detail {

std::string describe_exception(std::exception_ptr const& error)
{
    try {
        std::rethrow_exception(error);
    } catch (std::exception const& exception) {
        return exception.what();
    } catch (...) {
        return "unknown exception";
    }
}

class Pools {
public:
    Pools(std::size_t worker_threads, std::size_t blocking_threads)
        : workers(worker_threads)
        , blocking(blocking_threads)
    {
    }

    asio::thread_pool workers;
    asio::thread_pool blocking;
    // Here and not in the Runtime: the queued work reads it, and the pools may outlive a Runtime
    // whose stop ran out of time.
    std::atomic<bool> stopping { false };

    [[nodiscard]] bool refusing() const { return stopping.load() || ending(); }
};

} // namespace detail

namespace {

[[noreturn]] void end_without_threads(std::string const& reason)
{
    write_error_line("OS can't spawn worker thread: {}", reason);
    std::abort();
}

std::atomic<bool> application_ending { false };
// Set once the global runtime exists, so that the end does not start one only to stop it.
std::atomic<Runtime*> started_runtime { nullptr };

} // namespace

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
{
    try {
        m_pools = std::make_shared<detail::Pools>(
            std::max<std::size_t>(worker_threads, 1), std::max<std::size_t>(blocking_threads, 1));
    } catch (std::system_error const& error) {
        end_without_threads(error.what());
    } catch (std::exception const& error) {
        end_without_threads(error.what());
    }
}

Runtime::~Runtime()
{
    // After a stop that ran out of time, its joiner holds the pools and lets them go once their
    // threads have ended; they are not this object's to wait for any more.
    if (m_pools->stopping.load() && !m_joined)
        return;
    m_pools->workers.join();
    m_pools->blocking.join();
}

bool Runtime::stop(std::chrono::milliseconds limit)
{
    if (m_pools->stopping.exchange(true))
        return m_joined;
    // asio joins without a limit, so a thread of its own does it while this one waits with one.
    auto joined = std::make_shared<std::promise<void>>();
    auto done = joined->get_future();
    try {
        std::thread([pools = m_pools, joined] {
            pools->workers.join();
            pools->blocking.join();
            joined->set_value();
        }).detach();
    } catch (std::system_error const&) {
        return false;
    }
    m_joined = done.wait_for(limit) == std::future_status::ready;
    return m_joined;
}

void Runtime::spawn_task(std::move_only_function<void()> task)
{
    if (m_pools->refusing())
        return;
    asio::post(m_pools->workers, [pools = m_pools.get(), task = std::move(task)]() mutable {
        // Queued before the end began: the command is dropped like one that arrived after it.
        if (pools->refusing())
            return;
        try {
            task();
        } catch (...) {
            write_error_line("task failed: {}", detail::describe_exception(std::current_exception()));
        }
    });
}

void Runtime::post_blocking(std::move_only_function<void()> job)
{
    // Dropping the job destroys its packaged_task, which breaks the promise its handle waits on.
    if (m_pools->refusing())
        return;
    // packaged_task keeps the job's own exception for its handle; nothing else can throw here.
    asio::post(m_pools->blocking, [pools = m_pools.get(), job = std::move(job)]() mutable {
        if (!pools->refusing())
            job();
    });
}

Runtime& global_runtime()
{
    // A stop waits up to five seconds on a blocking thread, so the blocking pool is wider than the
    // handful of page calls that can be in flight at once.
    static Runtime* const runtime = [] {
        std::size_t const cores = std::max(std::thread::hardware_concurrency(), 2u);
        auto* made = new Runtime(cores, std::max<std::size_t>(16, cores * 2));
        started_runtime.store(made);
        return made;
    }();
    return *runtime;
}

bool ending()
{
    return application_ending.load();
}

bool wind_down()
{
    application_ending.store(true);
    kill_running_children();
    Runtime* const runtime = started_runtime.load();
    return runtime == nullptr || runtime->stop(Runtime::STOP_LIMIT);
}

void end_process(int status)
{
    if (!wind_down())
        write_error_line("ending with work still running after {} ms", Runtime::STOP_LIMIT.count());
    std::fflush(nullptr);
    ::_exit(status);
}

} // namespace lumetra::platform

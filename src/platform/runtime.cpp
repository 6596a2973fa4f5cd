#include "platform/runtime.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "platform/error_line.hpp"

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
};

} // namespace detail

namespace {

[[noreturn]] void end_without_threads(std::string const& reason)
{
    write_error_line("OS can't spawn worker thread: {}", reason);
    std::abort();
}

} // namespace

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
{
    try {
        m_pools = std::make_unique<detail::Pools>(
            std::max<std::size_t>(worker_threads, 1), std::max<std::size_t>(blocking_threads, 1));
    } catch (std::system_error const& error) {
        end_without_threads(error.what());
    } catch (std::exception const& error) {
        end_without_threads(error.what());
    }
}

Runtime::~Runtime()
{
    m_pools->workers.join();
    m_pools->blocking.join();
}

void Runtime::spawn_task(std::move_only_function<void()> task)
{
    asio::post(m_pools->workers, [task = std::move(task)]() mutable {
        try {
            task();
        } catch (...) {
            write_error_line("task failed: {}", detail::describe_exception(std::current_exception()));
        }
    });
}

void Runtime::post_blocking(std::move_only_function<void()> job)
{
    // packaged_task keeps the job's own exception for its handle; nothing else can throw here.
    asio::post(m_pools->blocking, std::move(job));
}

Runtime& global_runtime()
{
    // A stop waits up to five seconds on a blocking thread, so the blocking pool is wider than the
    // handful of page calls that can be in flight at once.
    static Runtime* const runtime = [] {
        std::size_t const cores = std::max(std::thread::hardware_concurrency(), 2u);
        return new Runtime(cores, std::max<std::size_t>(16, cores * 2));
    }();
    return *runtime;
}

} // namespace lumetra::platform

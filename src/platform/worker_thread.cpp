#include "platform/worker_thread.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace lumetra::platform {

struct WorkerThread::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> job;
    bool stopping = false;
    std::thread thread;

    void serve()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return job || stopping; });
            if (!job)
                return;
            // Run unlocked, and cleared only when done: `wait` watches for the empty job.
            std::function<void()> const& current = job;
            lock.unlock();
            current();
            lock.lock();
            job = nullptr;
            changed.notify_all();
        }
    }

    // The job in hand is CPU-bound work or a call to the file system, which always ends.
    void wait_idle(std::unique_lock<std::mutex>& lock)
    {
        changed.wait(lock, [this] { return !job; });
    }
};

WorkerThread::WorkerThread()
    : m_state(std::make_unique<State>())
{
    try {
        m_state->thread = std::thread([state = m_state.get()] { state->serve(); });
    } catch (std::system_error const&) {
        // No thread to be had: `run` does each job itself.
    }
}

WorkerThread::~WorkerThread()
{
    if (!m_state->thread.joinable())
        return;
    {
        std::unique_lock lock(m_state->mutex);
        m_state->wait_idle(lock);
        m_state->stopping = true;
    }
    m_state->changed.notify_all();
    m_state->thread.join();
}

void WorkerThread::run(std::function<void()> job)
{
    if (!m_state->thread.joinable()) {
        job();
        return;
    }
    {
        std::unique_lock lock(m_state->mutex);
        m_state->wait_idle(lock);
        m_state->job = std::move(job);
    }
    m_state->changed.notify_all();
}

void WorkerThread::wait()
{
    if (!m_state->thread.joinable())
        return;
    std::unique_lock lock(m_state->mutex);
    m_state->wait_idle(lock);
}

} // namespace lumetra::platform

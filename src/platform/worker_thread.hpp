#pragma once

#include <functional>
#include <memory>

namespace lumetra::platform {

// One job at a time on a thread of its own beside the caller, which meanwhile goes on with the next
// thing: for a text of tens of megabytes, writing a piece out and digesting it take as long as
// making the next one. `run` hands a job over once the one before is done, `wait` returns once it
// is; the object waits for the job in hand when it goes. Where no thread can be had, `run` does the
// job itself.
class WorkerThread {
public:
    WorkerThread();
    WorkerThread(WorkerThread const&) = delete;
    WorkerThread& operator=(WorkerThread const&) = delete;
    ~WorkerThread();

    void run(std::function<void()> job);
    void wait();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace lumetra::platform

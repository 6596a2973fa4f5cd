#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "result.hpp"

namespace lumetra::platform {

// An exclusive flock(2) on one file, shared by every process that opens the same file: two
// instances of the application on one home take turns through it, and a process owns its temporary
// files and its journal through one. The kernel lets go of it when the holder closes it or dies,
// however it dies, so a killed process never leaves it taken, and a lock that can be taken means
// its owner is gone. A process id would not say that: ids are reused, and in a sandbox every launch
// has the same one. Not copyable; moving hands the lock over; destroying the holder releases it.
class FileLock {
public:
    FileLock() = default;
    // Adopts a descriptor whose lock the caller has already taken.
    explicit FileLock(int fd)
        : m_fd(fd)
    {
    }

    // Whether a waiter goes on waiting; asked between attempts.
    using KeepWaiting = std::function<bool()>;

    // Opens the file (made with mode 0600 when missing; a link, folder or any other kind of file in
    // its place is refused) and takes its lock, asking again every few milliseconds until
    // `deadline` or until `keep_waiting` says no. The failure says which of those it was.
    [[nodiscard]] static Result<FileLock> acquire(std::filesystem::path const& path,
        std::chrono::steady_clock::time_point deadline, KeepWaiting const& keep_waiting = {});

    // The two halves of `acquire`, for a caller that treats a lock file it cannot have at all
    // apart from one that is held: `open` gives the file, not locked yet; `lock` takes its lock.
    [[nodiscard]] static Result<FileLock> open(std::filesystem::path const& path);
    [[nodiscard]] Result<void> lock(
        std::chrono::steady_clock::time_point deadline, KeepWaiting const& keep_waiting = {});

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(FileLock const&) = delete;
    FileLock& operator=(FileLock const&) = delete;
    ~FileLock();

    [[nodiscard]] bool held() const { return m_fd >= 0; }
    [[nodiscard]] int fd() const { return m_fd; }

private:
    FileLock(int fd, std::filesystem::path path)
        : m_fd(fd)
        , m_path(std::move(path))
    {
    }
    int m_fd = -1;
    std::filesystem::path m_path;
};

} // namespace lumetra::platform

#include "platform/file_lock.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace lumetra::platform {

namespace {

// The longest pause between two attempts: short enough that a waiter follows a holder within a
// blink, long enough that waiting costs nothing worth measuring.
constexpr std::chrono::milliseconds LONGEST_PAUSE { 20 };

} // namespace

Result<FileLock> FileLock::acquire(
    std::filesystem::path const& path, std::chrono::steady_clock::time_point deadline, KeepWaiting const& keep_waiting)
{
    LUMETRA_TRY(file, open(path));
    LUMETRA_TRY_STEP(file->lock(deadline, keep_waiting));
    return std::move(*file);
}

Result<FileLock> FileLock::open(std::filesystem::path const& path)
{
    // O_NOFOLLOW: a link planted in the lock's place must not make us create or lock a file
    // elsewhere. O_NONBLOCK: a pipe there must not hold the opener.
    int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return fail(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    FileLock file(fd, path);
    struct stat status { };
    if (::fstat(fd, &status) != 0)
        return fail(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    if (!S_ISREG(status.st_mode))
        return fail(fmt::format("{}: not a regular file", path.string()));
    return file;
}

Result<void> FileLock::lock(std::chrono::steady_clock::time_point deadline, KeepWaiting const& keep_waiting)
{
    std::chrono::milliseconds pause { 1 };
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
            return {};
        if (errno != EWOULDBLOCK && errno != EINTR)
            return fail(fmt::format("{}: {}", m_path.string(), std::strerror(errno)));
        if (keep_waiting && !keep_waiting())
            return fail(fmt::format("{}: no longer waited for", m_path.string()));
        auto const now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return fail(fmt::format("{}: still held by another process", m_path.string()));
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, LONGEST_PAUSE);
    }
}

FileLock::FileLock(FileLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
{
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

FileLock::~FileLock()
{
    // Closing the only descriptor of the open file releases its lock.
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace lumetra::platform

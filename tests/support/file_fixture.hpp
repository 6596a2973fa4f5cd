#pragma once

// Small helpers for tests that work on real files in a folder of their own (see ScratchFolder).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace lumetra::testing_support {

namespace fs = std::filesystem;

// Sets an environment variable for the lifetime of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(char const* name, std::string const& value)
        : m_name(name)
    {
        if (char const* old = std::getenv(name))
            m_previous = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (m_previous)
            ::setenv(m_name.c_str(), m_previous->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnvironment(ScopedEnvironment const&) = delete;
    ScopedEnvironment& operator=(ScopedEnvironment const&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

// A tiny tmpfs, so that a test can fill a file system or make it read-only for real. Mounting needs
// root; `mounted()` tells whether it worked.
class TinyTmpfs {
public:
    explicit TinyTmpfs(fs::path mount_point, std::string const& size = "64k")
        : m_path(std::move(mount_point))
    {
        fs::create_directories(m_path);
        std::string const options = "size=" + size + ",mode=0755";
        m_mounted = ::geteuid() == 0 && ::mount("tmpfs", m_path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~TinyTmpfs()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    TinyTmpfs(TinyTmpfs const&) = delete;
    TinyTmpfs& operator=(TinyTmpfs const&) = delete;

    [[nodiscard]] bool mounted() const { return m_mounted; }
    [[nodiscard]] fs::path const& path() const { return m_path; }
    [[nodiscard]] bool make_read_only()
    {
        return ::mount("tmpfs", m_path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    fs::path m_path;
    bool m_mounted = false;
};

// An error as the platform layer words it: "No space left on device (os error 28)".
inline std::string os_error(int code)
{
    return fmt::format("{} (os error {})", std::strerror(code), code);
}

inline void write_bytes(fs::path const& path, std::string const& bytes, mode_t mode = 0644)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    ::chmod(path.c_str(), mode);
}

// Holds the lock on a file as the writer that owns it does while it runs (another open file of this
// process counts as another owner); the lock goes with the object.
class HeldByLiveWriter {
public:
    explicit HeldByLiveWriter(fs::path const& path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (m_fd < 0 || ::flock(m_fd, LOCK_EX | LOCK_NB) != 0)
            throw std::runtime_error("cannot lock " + path.string() + ": " + std::strerror(errno));
    }
    ~HeldByLiveWriter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HeldByLiveWriter(HeldByLiveWriter&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    HeldByLiveWriter(HeldByLiveWriter const&) = delete;
    HeldByLiveWriter& operator=(HeldByLiveWriter const&) = delete;
    HeldByLiveWriter& operator=(HeldByLiveWriter&&) = delete;

private:
    int m_fd;
};

inline mode_t permission_bits(fs::path const& path)
{
    struct stat info { };
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Names in a folder (not recursive), links included.
inline std::set<std::string> folder_names(fs::path const& folder)
{
    std::set<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

inline bool has_temporary_files(fs::path const& folder)
{
    for (auto const& name : folder_names(folder)) {
        if (name.ends_with(".tmp"))
            return true;
    }
    return false;
}

} // namespace lumetra::testing_support

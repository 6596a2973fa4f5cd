#pragma once

// Small helpers for tests that work on real files in a folder of their own.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace lumetra::testing_files {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "lumetra-test-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        if (made == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = fs::path(made);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    TempFolder(TempFolder const&) = delete;
    TempFolder& operator=(TempFolder const&) = delete;

    [[nodiscard]] fs::path const& path() const { return m_path; }
    [[nodiscard]] fs::path operator/(fs::path const& relative) const { return m_path / relative; }

private:
    fs::path m_path;
};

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

inline std::string read_bytes(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_bytes(fs::path const& path, std::string const& bytes, mode_t mode = 0644)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    ::chmod(path.c_str(), mode);
}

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

} // namespace lumetra::testing_files

#pragma once

// Per-test surroundings for code that reads HOME, PATH and the working folder: a fresh temporary
// folder, and the process environment and working folder put back as they were afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace lumetra::testing_support {

// Saves the whole environment and the working folder on construction and restores both on destruction.
class EnvironmentGuard {
public:
    EnvironmentGuard()
        : m_working_folder(std::filesystem::current_path())
    {
        for (char** entry = environ; *entry != nullptr; ++entry)
            m_saved.emplace_back(*entry);
    }
    EnvironmentGuard(EnvironmentGuard const&) = delete;
    EnvironmentGuard& operator=(EnvironmentGuard const&) = delete;
    ~EnvironmentGuard()
    {
        ::clearenv();
        for (auto const& entry : m_saved) {
            auto const equals = entry.find('=');
            if (equals != std::string::npos)
                ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
        std::error_code ignored;
        std::filesystem::current_path(m_working_folder, ignored);
    }

private:
    std::filesystem::path m_working_folder;
    std::vector<std::string> m_saved;
};

// Unsets the proxy variables of the machine the tests run on, so that requests go straight to the
// local servers; an `EnvironmentGuard` brings them back.
inline void clear_proxy_variables()
{
    for (auto const* name :
        { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" })
        ::unsetenv(name);
}

// A temporary folder removed with everything in it at the end.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumetra-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = std::filesystem::canonical(pattern);
    }
    ScratchFolder(ScratchFolder const&) = delete;
    ScratchFolder& operator=(ScratchFolder const&) = delete;
    ~ScratchFolder()
    {
        std::error_code ignored;
        // Folders a test made unreadable must become removable again.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 m_path, std::filesystem::directory_options::skip_permission_denied, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                std::filesystem::permissions(
                    it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::remove_all(m_path, ignored);
    }

    [[nodiscard]] std::filesystem::path const& path() const { return m_path; }
    [[nodiscard]] std::filesystem::path operator/(std::string_view part) const { return m_path / part; }

private:
    std::filesystem::path m_path;
};

// Writes bytes to a file, creating its folders.
inline void write_file(std::filesystem::path const& path, std::string_view bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// The whole file, or nothing when it cannot be read. Copied through the stream buffer in one go: the
// test code is built without optimisation, where reading a character at a time made this most of
// some tests' processor time.
inline std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    return std::move(text).str();
}

// A small shell-script program standing in for an outside tool.
inline void write_program(std::filesystem::path const& path, std::string_view body, mode_t mode = 0755)
{
    write_file(path, std::string("#!/bin/sh\n") + std::string(body) + "\n");
    ::chmod(path.c_str(), mode);
}

// The process's file creation mask, set for the lifetime of this object.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask)
        : m_previous(::umask(mask))
    {
    }
    ~ScopedUmask() { ::umask(m_previous); }
    ScopedUmask(ScopedUmask const&) = delete;
    ScopedUmask& operator=(ScopedUmask const&) = delete;

private:
    mode_t m_previous;
};

// A user id with no entry in the user database, for code that falls back to it when HOME is empty.
inline constexpr uid_t UNLISTED_UID = 4'242'424;

// Runs `check` in a child process that has HOME empty and the unlisted user id; true when it returned
// true. Changing the user id needs root, so callers skip otherwise.
inline bool run_without_home(std::function<bool()> const& check)
{
    pid_t const pid = ::fork();
    if (pid == 0) {
        ::setenv("HOME", "", 1);
        if (::setuid(UNLISTED_UID) != 0)
            ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool can_drop_to_unlisted_user()
{
    return ::geteuid() == 0;
}

} // namespace lumetra::testing_support

/*
 * Passes each file-system call to the real one unless a test has set it to fail: each kind of call
 * is counted, its hook runs, and a matching fault returns the chosen errno instead. Paths below a
 * spared folder, and descriptors opened there, skip counting and faults; opened() and close() keep
 * the set of spared descriptors current. Writes can be cut to a size limit, and the clock and
 * process id pinned.
 */
#include "support/fault_injecting_file_system.hpp"

#include <expected>
#include <utility>

namespace lumetra::testing_support {

using platform::FileStatus;
using platform::SystemError;
using platform::SystemResult;

void FaultInjectingFileSystem::fail(Call call, int occurrence, int error)
{
    // The occurrence counts from calls already made: after 3 renames, fail(Rename, 2, EIO) fails
    // the 5th.
    m_faults[call].push_back(Fault { m_counts[call] + occurrence, false, error });
}

void FaultInjectingFileSystem::fail_from(Call call, int occurrence, int error)
{
    // Anchored as in fail, but enter also matches every later count.
    m_faults[call].push_back(Fault { m_counts[call] + occurrence, true, error });
}

void FaultInjectingFileSystem::before(Call call, std::function<void()> action)
{
    // One hook per kind of call; calling this again for that kind replaces it.
    m_hooks[call] = std::move(action);
}

int FaultInjectingFileSystem::calls(Call call) const
{
    auto const found = m_counts.find(call);
    // A kind never entered has no entry and reports 0; spared calls never reach the count.
    return found == m_counts.end() ? 0 : found->second;
}

bool FaultInjectingFileSystem::spared(std::filesystem::path const& path) const
{
    if (!m_spared)
        return false;
    // Purely lexical, no links resolved: with /a/b spared, /a/b/c gives "c" and is spared, /a/bc
    // gives "../bc" and is not, and /a/b itself gives "." and is spared.
    auto const relative = path.lexically_normal().lexically_relative(m_spared->lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

SystemResult<int> FaultInjectingFileSystem::opened(std::filesystem::path const& path, SystemResult<int> fd)
{
    // A descriptor a lock closed outside this file system may come back for another file.
    if (fd && spared(path))
        m_spared_fds.insert(*fd);
    else if (fd)
        m_spared_fds.erase(*fd);
    return fd;
}

std::optional<int> FaultInjectingFileSystem::enter(Call call)
{
    // The count rises before the hook and the fault check, so both see this call's number.
    int const count = ++m_counts[call];
    if (auto hook = m_hooks.find(call); hook != m_hooks.end() && hook->second)
        hook->second();
    // The first matching fault wins, so where faults overlap the one added earlier decides the
    // errno.
    for (auto const& fault : m_faults[call]) {
        if (count == fault.first || (fault.onwards && count > fault.first))
            return fault.error;
    }
    return std::nullopt;
}

SystemResult<FileStatus> FaultInjectingFileSystem::symlink_status(std::filesystem::path const& path)
{
    return forward(
        Call::SymlinkStatus, [&] { return m_real.symlink_status(path); }, spared(path));
}

SystemResult<FileStatus> FaultInjectingFileSystem::status(std::filesystem::path const& path)
{
    return forward(
        Call::Status, [&] { return m_real.status(path); }, spared(path));
}

SystemResult<std::filesystem::path> FaultInjectingFileSystem::canonical(std::filesystem::path const& path)
{
    return forward(
        Call::Canonical, [&] { return m_real.canonical(path); }, spared(path));
}

SystemResult<std::filesystem::path> FaultInjectingFileSystem::read_symlink(std::filesystem::path const& path)
{
    // No spared check here: this call is counted and can fail even below the spared folder.
    return forward(Call::ReadSymlink, [&] { return m_real.read_symlink(path); });
}

SystemResult<void> FaultInjectingFileSystem::create_directories(std::filesystem::path const& path)
{
    return forward(
        Call::CreateDirectories, [&] { return m_real.create_directories(path); }, spared(path));
}

SystemResult<void> FaultInjectingFileSystem::change_permissions(std::filesystem::path const& path, mode_t mode)
{
    return forward(
        Call::ChangePermissions, [&] { return m_real.change_permissions(path, mode); }, spared(path));
}

SystemResult<int> FaultInjectingFileSystem::create_exclusive(std::filesystem::path const& path, mode_t mode)
{
    return opened(path,
        forward(
            Call::CreateExclusive, [&] { return m_real.create_exclusive(path, mode); }, spared(path)));
}

SystemResult<int> FaultInjectingFileSystem::open_for_reading(std::filesystem::path const& path)
{
    return opened(path,
        forward(
            Call::OpenForReading, [&] { return m_real.open_for_reading(path); }, spared(path)));
}

SystemResult<FileStatus> FaultInjectingFileSystem::status_of(int fd)
{
    return forward(
        Call::StatusOf, [&] { return m_real.status_of(fd); }, spared(fd));
}

SystemResult<void> FaultInjectingFileSystem::change_permissions_of(int fd, mode_t mode)
{
    return forward(
        Call::ChangePermissionsOf, [&] { return m_real.change_permissions_of(fd, mode); }, spared(fd));
}

SystemResult<std::string> FaultInjectingFileSystem::read_all(int fd)
{
    return forward(
        Call::ReadAll, [&] { return m_real.read_all(fd); }, spared(fd));
}

SystemResult<std::size_t> FaultInjectingFileSystem::write_some(int fd, std::string_view bytes)
{
    if (spared(fd))
        return m_real.write_some(fd, bytes);
    // Written out rather than through forward because error 0 must become a successful zero-byte
    // write.
    if (auto error = enter(Call::WriteSome)) {
        if (*error == 0)
            return std::size_t { 0 };
        return std::unexpected(SystemError::from_errno(*error));
    }
    // With a limit of 4, a 10-byte write passes only its first 4 bytes on.
    if (m_write_limit && bytes.size() > *m_write_limit)
        bytes = bytes.substr(0, *m_write_limit);
    return m_real.write_some(fd, bytes);
}

SystemResult<void> FaultInjectingFileSystem::sync(int fd)
{
    return forward(
        Call::Sync, [&] { return m_real.sync(fd); }, spared(fd));
}

SystemResult<void> FaultInjectingFileSystem::rename(std::filesystem::path const& from, std::filesystem::path const& to)
{
    // Spared by its destination alone, so a rename into the spared folder never fails.
    return forward(
        Call::Rename, [&] { return m_real.rename(from, to); }, spared(to));
}

SystemResult<void> FaultInjectingFileSystem::sync_folder(std::filesystem::path const& path)
{
    return forward(
        Call::SyncFolder, [&] { return m_real.sync_folder(path); }, spared(path));
}

SystemResult<void> FaultInjectingFileSystem::remove(std::filesystem::path const& path)
{
    return forward(
        Call::Remove, [&] { return m_real.remove(path); }, spared(path));
}

void FaultInjectingFileSystem::close(int fd)
{
    // Never counted or failed; it only drops the descriptor from the spared set first.
    m_spared_fds.erase(fd);
    m_real.close(fd);
}

std::chrono::system_clock::time_point FaultInjectingFileSystem::now()
{
    return m_clock ? *m_clock : m_real.now();
}

std::uint32_t FaultInjectingFileSystem::process_id()
{
    return m_pid ? *m_pid : m_real.process_id();
}

} // namespace lumetra::testing_support

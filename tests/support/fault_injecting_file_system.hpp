#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"

namespace lumetra::testing_support {

// A test double over the real file system: chosen calls fail with a chosen errno, writes can be cut
// short, and the clock and process id can be fixed so that temporary names are known in advance.
class FaultInjectingFileSystem : public platform::FileSystem {
public:
    template <class T> using SystemResult = platform::SystemResult<T>;
    using FileStatus = platform::FileStatus;

    enum class Call {
        SymlinkStatus,
        Status,
        Canonical,
        CreateDirectories,
        ChangePermissions,
        CreateExclusive,
        OpenForReading,
        StatusOf,
        ChangePermissionsOf,
        ReadAll,
        WriteSome,
        Sync,
        Rename,
        SyncFolder,
        Remove,
        ReadSymlink,
    };

    // The `occurrence`-th call (1-based, counted from now) of that kind fails with `error`; for
    // `WriteSome`, error 0 means the write accepts nothing.
    void fail(Call call, int occurrence, int error);
    // Every call of that kind from the `occurrence`-th on fails.
    void fail_from(Call call, int occurrence, int error);
    // Runs before every call of that kind (after counting it), for example to change a file under
    // the code's feet.
    void before(Call call, std::function<void()> action);
    // Each write accepts at most this many bytes.
    void limit_write_size(std::size_t bytes) { m_write_limit = bytes; }
    // Calls on the files below `folder` (and on what is opened there) go to the real file system
    // uncounted and never fail: the application's own records, for a test whose faults aim at the
    // tool files.
    void spare_folder(std::filesystem::path folder) { m_spared = std::move(folder); }
    void set_clock(std::chrono::system_clock::time_point time) { m_clock = time; }
    void set_process_id(std::uint32_t pid) { m_pid = pid; }

    [[nodiscard]] int calls(Call call) const;

    SystemResult<FileStatus> symlink_status(std::filesystem::path const& path) override;
    SystemResult<FileStatus> status(std::filesystem::path const& path) override;
    SystemResult<std::filesystem::path> canonical(std::filesystem::path const& path) override;
    SystemResult<std::filesystem::path> read_symlink(std::filesystem::path const& path) override;
    SystemResult<void> create_directories(std::filesystem::path const& path) override;
    SystemResult<void> change_permissions(std::filesystem::path const& path, mode_t mode) override;
    SystemResult<int> create_exclusive(std::filesystem::path const& path, mode_t mode) override;
    SystemResult<int> open_for_reading(std::filesystem::path const& path) override;
    SystemResult<FileStatus> status_of(int fd) override;
    SystemResult<void> change_permissions_of(int fd, mode_t mode) override;
    SystemResult<std::string> read_all(int fd) override;
    SystemResult<std::size_t> write_some(int fd, std::string_view bytes) override;
    SystemResult<void> sync(int fd) override;
    SystemResult<void> rename(std::filesystem::path const& from, std::filesystem::path const& to) override;
    SystemResult<void> sync_folder(std::filesystem::path const& path) override;
    SystemResult<void> remove(std::filesystem::path const& path) override;
    void close(int fd) override;
    std::chrono::system_clock::time_point now() override;
    std::uint32_t process_id() override;

private:
    struct Fault {
        int first = 0;
        bool onwards = false;
        int error = 0;
    };

    // Counts the call, runs its hook and returns the errno to fail with, if any.
    std::optional<int> enter(Call call);
    // A call that fails as injected, or else goes to the real file system; a spared one always goes.
    template <typename Real> auto forward(Call call, Real const& real, bool spared = false) -> decltype(real())
    {
        if (spared)
            return real();
        if (auto error = enter(call))
            return std::unexpected(platform::SystemError::from_errno(*error));
        return real();
    }
    [[nodiscard]] bool spared(std::filesystem::path const& path) const;
    [[nodiscard]] bool spared(int fd) const { return m_spared_fds.contains(fd); }
    SystemResult<int> opened(std::filesystem::path const& path, SystemResult<int> fd);

    platform::RealFileSystem m_real;
    std::map<Call, int> m_counts;
    std::map<Call, std::vector<Fault>> m_faults;
    std::map<Call, std::function<void()>> m_hooks;
    std::optional<std::size_t> m_write_limit;
    std::optional<std::chrono::system_clock::time_point> m_clock;
    std::optional<std::uint32_t> m_pid;
    std::optional<std::filesystem::path> m_spared;
    std::set<int> m_spared_fds;
};

} // namespace lumetra::testing_support

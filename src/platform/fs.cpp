#include "platform/fs.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/memory.hpp"
#include "platform/writeback.hpp"
#include "result.hpp"

namespace lumetra::platform {

namespace {

constexpr int TEMPORARY_NAME_ATTEMPTS = 100;
// How much a staged file is written between two starts of its writing out to the device.
constexpr std::uint64_t WRITEBACK_STEP = std::uint64_t { 4 } << 20;

FileStatus status_from(struct stat const& info)
{
    FileStatus status;
    if (S_ISREG(info.st_mode))
        status.type = FileType::Regular;
    else if (S_ISDIR(info.st_mode))
        status.type = FileType::Directory;
    else if (S_ISLNK(info.st_mode))
        status.type = FileType::Symlink;
    status.mode = info.st_mode & 07777;
    status.device = info.st_dev;
    status.inode = info.st_ino;
    return status;
}

std::unexpected<SystemError> last_error()
{
    return std::unexpected(SystemError::from_errno(errno));
}

RealFileSystem& real_file_system()
{
    static RealFileSystem instance;
    return instance;
}

std::atomic<FileSystem*>& installed_file_system()
{
    static std::atomic<FileSystem*> installed { nullptr };
    return installed;
}

} // namespace

std::string SystemError::text() const
{
    if (code == 0)
        return message;
    return fmt::format("{} (os error {})", std::strerror(code), code);
}

SystemError SystemError::from_errno(int code)
{
    return SystemError { code, {} };
}

SystemResult<FileStatus> RealFileSystem::symlink_status(std::filesystem::path const& path)
{
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0)
        return last_error();
    return status_from(info);
}

SystemResult<FileStatus> RealFileSystem::status(std::filesystem::path const& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return last_error();
    return status_from(info);
}

SystemResult<std::filesystem::path> RealFileSystem::canonical(std::filesystem::path const& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return last_error();
    std::filesystem::path result(resolved);
    std::free(resolved);
    return result;
}

SystemResult<std::filesystem::path> RealFileSystem::read_symlink(std::filesystem::path const& path)
{
    std::string target(256, '\0');
    for (;;) {
        auto const length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            return last_error();
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return std::filesystem::path(std::move(target));
        }
        target.resize(target.size() * 2); // It may have been cut off: try again with more room.
    }
}

SystemResult<void> RealFileSystem::create_directories(std::filesystem::path const& path)
{
    if (path.empty())
        return {};
    struct stat info { };
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return {};
        return std::unexpected(SystemError::from_errno(EEXIST));
    }
    auto const parent = path.parent_path();
    if (!parent.empty() && parent != path) {
        if (auto created = create_directories(parent); !created)
            return created;
    }
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        return last_error();
    // Another process may have made it, or something else of that name may stand there now.
    if (::stat(path.c_str(), &info) != 0)
        return last_error();
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(SystemError::from_errno(ENOTDIR));
    return {};
}

SystemResult<void> RealFileSystem::change_permissions(std::filesystem::path const& path, mode_t mode)
{
    while (::chmod(path.c_str(), mode) != 0) {
        if (errno != EINTR)
            return last_error();
    }
    return {};
}

SystemResult<int> RealFileSystem::create_exclusive(std::filesystem::path const& path, mode_t mode)
{
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return last_error();
    return fd;
}

namespace {

// Opens for reading without stamping the access time: the files and folders read here are read to
// be rewritten or swept, and under relatime a read of one changed since it was last read writes its
// inode out again at the next sync. Only the owner may ask that; for anyone else it is a plain open.
int open_unseen(char const* path, int flags)
{
#ifdef O_NOATIME
    int const fd = ::open(path, flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM)
        return fd;
#endif
    return ::open(path, flags);
}

} // namespace

SystemResult<int> RealFileSystem::open_for_reading(std::filesystem::path const& path)
{
    // A pipe in a file's place would hold the reader until someone writes into it, and a device or
    // a socket is no configuration either: open without waiting, then judge what was opened.
    int const fd = open_unseen(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return last_error();
    struct stat info { };
    if (::fstat(fd, &info) != 0) {
        int const error = errno;
        ::close(fd);
        return std::unexpected(SystemError::from_errno(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        if (S_ISDIR(info.st_mode))
            return std::unexpected(SystemError::from_errno(EISDIR));
        return std::unexpected(SystemError { 0, std::string(NOT_REGULAR_FILE) });
    }
    return fd;
}

SystemResult<FileStatus> RealFileSystem::status_of(int fd)
{
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        return last_error();
    return status_from(info);
}

SystemResult<void> RealFileSystem::change_permissions_of(int fd, mode_t mode)
{
    while (::fchmod(fd, mode) != 0) {
        if (errno != EINTR)
            return last_error();
    }
    return {};
}

SystemResult<std::string> RealFileSystem::read_all(int fd)
{
    std::string content;
    char buffer[16384];
    bool sized = false;
    for (;;) {
        ssize_t const count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        if (count == 0)
            return content;
        // Room for the whole file at once when its size is known: a text grown as it comes in is
        // copied at every doubling, and two copies are held while it is. Asked only of a file that
        // fills the first read: most of what is read (records, settings) fits in it.
        if (!sized && static_cast<std::size_t>(count) == sizeof buffer) {
            sized = true;
            struct stat info { };
            if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
                content.reserve(static_cast<std::size_t>(info.st_size));
                if (content.capacity() >= LARGE_PAGE_WORTHWHILE)
                    prefer_large_pages(content.data(), content.capacity());
            }
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

SystemResult<std::size_t> RealFileSystem::write_some(int fd, std::string_view bytes)
{
    ssize_t const count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0)
        return last_error();
    return static_cast<std::size_t>(count);
}

SystemResult<void> RealFileSystem::sync(int fd)
{
    // Linux has no stronger flush than fsync; on macOS this is where F_FULLFSYNC belongs.
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return last_error();
    }
    return {};
}

void RealFileSystem::start_writeback(int fd, std::uint64_t offset, std::uint64_t length) noexcept
{
    platform::start_writeback(fd, offset, length);
}

SystemResult<void> RealFileSystem::rename(std::filesystem::path const& from, std::filesystem::path const& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return last_error();
    return {};
}

SystemResult<void> RealFileSystem::sync_folder(std::filesystem::path const& path)
{
    int const fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    int result = 0;
    while ((result = ::fsync(fd)) != 0 && errno == EINTR) { }
    int const error = errno;
    ::close(fd);
    if (result != 0)
        return std::unexpected(SystemError::from_errno(error));
    return {};
}

SystemResult<void> RealFileSystem::remove(std::filesystem::path const& path)
{
    if (::unlink(path.c_str()) != 0)
        return last_error();
    return {};
}

void RealFileSystem::close(int fd)
{
    ::close(fd);
}

std::chrono::system_clock::time_point RealFileSystem::now()
{
    return std::chrono::system_clock::now();
}

namespace {

// The process's id, asked of the kernel once: every staged file's name holds it. A child made by
// fork starts without it (the children here exec at once, but a forked copy must not name its
// files after its parent).
std::atomic<pid_t> cached_process_id { 0 };

void forget_process_id() noexcept
{
    cached_process_id.store(0, std::memory_order_relaxed);
}

} // namespace

std::uint32_t RealFileSystem::process_id()
{
    pid_t pid = cached_process_id.load(std::memory_order_relaxed);
    if (pid == 0) {
        static bool const registered = ::pthread_atfork(nullptr, nullptr, &forget_process_id) == 0;
        pid = ::getpid();
        if (registered)
            cached_process_id.store(pid, std::memory_order_relaxed);
    }
    return static_cast<std::uint32_t>(pid);
}

FileSystem& file_system()
{
    FileSystem* installed = installed_file_system().load();
    return installed != nullptr ? *installed : real_file_system();
}

FileSystemOverride::FileSystemOverride(FileSystem& replacement)
    : m_previous(installed_file_system().exchange(&replacement))
{
}

FileSystemOverride::~FileSystemOverride()
{
    installed_file_system().store(m_previous);
}

SystemResult<void> write_all(FileSystem& fs, int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto written = fs.write_some(fd, bytes);
        if (!written) {
            if (written.error().code == EINTR)
                continue;
            return std::unexpected(written.error());
        }
        if (*written == 0)
            return std::unexpected(SystemError { 0, "failed to write whole buffer" });
        bytes.remove_prefix(std::min(*written, bytes.size()));
    }
    return {};
}

std::optional<mode_t> lock_created_file(int fd)
{
    // A cleaner holds the lock of a file it found only while it decides; waiting for it is short.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    struct stat info { };
    if (::fstat(fd, &info) != 0 || info.st_nlink == 0)
        return std::nullopt;
    return info.st_mode & 07777;
}

SystemResult<OwnedFile> try_lock_owned_file(FileSystem& fs, std::filesystem::path const& path)
{
    auto const own = fs.symlink_status(path);
    if (!own) {
        if (own.error().code == ENOENT)
            return OwnedFile {};
        return std::unexpected(own.error());
    }
    if (own->type != FileType::Regular)
        return OwnedFile { OwnerState::NotRegular, {} };
    auto opened = fs.open_for_reading(path);
    if (!opened) {
        if (opened.error().code == ENOENT)
            return OwnedFile {};
        return std::unexpected(opened.error());
    }
    // The lock owns the descriptor from here; it was opened by `fs`, but a descriptor is the
    // kernel's and is closed the same way whichever file system opened it.
    FileLock lock(*opened);
    if (::flock(lock.fd(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return OwnedFile { OwnerState::Held, {} };
        return std::unexpected(SystemError::from_errno(errno));
    }
    // Replaced or removed between the look and the lock: what was locked is not at the path.
    auto const locked = fs.status_of(lock.fd());
    auto const now = fs.symlink_status(path);
    if (!locked || !now || now->device != locked->device || now->inode != locked->inode)
        return OwnedFile {};
    return OwnedFile { OwnerState::Free, std::move(lock) };
}

StagedFile::StagedFile(FileSystem& fs, std::filesystem::path temporary, int fd)
    : m_fs(&fs)
    , m_temporary(std::move(temporary))
    , m_fd(fd)
{
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_fs(other.m_fs)
    , m_temporary(std::move(other.m_temporary))
    , m_fd(std::exchange(other.m_fd, -1))
{
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept
{
    if (this != &other) {
        discard();
        m_fs = other.m_fs;
        m_temporary = std::move(other.m_temporary);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

StagedFile::~StagedFile()
{
    discard();
}

void StagedFile::discard()
{
    if (m_fd < 0)
        return;
    // Removed while still locked, so no cleaner takes the name for a dead writer's meanwhile.
    (void)m_fs->remove(m_temporary);
    m_fs->close(std::exchange(m_fd, -1));
}

void StagedFile::abandon()
{
    if (m_fd >= 0)
        m_fs->close(std::exchange(m_fd, -1));
}

SystemResult<void> StagedFile::put_in_place(std::filesystem::path const& path, FileLock* keep)
{
    if (m_fd < 0)
        return std::unexpected(SystemError::from_errno(EBADF));
    if (auto renamed = m_fs->rename(m_temporary, path); !renamed) {
        discard();
        return renamed;
    }
    int const fd = std::exchange(m_fd, -1);
    if (keep != nullptr)
        *keep = FileLock(fd);
    else
        m_fs->close(fd);
    // The new content is in place once the rename has happened; flushing the folder only makes the
    // rename itself survive a power loss, so its failure does not undo the write.
    (void)m_fs->sync_folder(path.has_parent_path() ? path.parent_path() : std::filesystem::path());
    return {};
}

StagingFile::StagingFile(StagedFile file, FileSystem& fs, int fd)
    : m_file(std::move(file))
    , m_fs(&fs)
    , m_fd(fd)
{
}

SystemResult<void> StagingFile::write(std::string_view bytes)
{
    if (auto written = write_all(*m_fs, m_fd, bytes); !written)
        return written;
    m_written += bytes.size();
    // A file of tens of megabytes takes the device tens of milliseconds: started while the rest is
    // being made, little of it is left for the sync at the end.
    if (m_written - m_started >= WRITEBACK_STEP) {
        m_fs->start_writeback(m_fd, m_started, m_written - m_started);
        m_started = m_written;
    }
    return {};
}

SystemResult<StagedFile> StagingFile::finish() &&
{
    if (auto synced = m_fs->sync(m_fd); !synced)
        return std::unexpected(synced.error());
    return std::move(m_file);
}

std::expected<StagingFile, ReplaceFailure> open_staging_file(FileSystem& fs,
    std::function<std::filesystem::path(int)> const& temporary_name, mode_t creation_mode,
    std::optional<mode_t> final_mode)
{
    std::optional<std::filesystem::path> temporary;
    int fd = -1;
    std::optional<mode_t> created_mode;
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS && !temporary; ++attempt) {
        auto candidate = temporary_name(attempt);
        auto created = fs.create_exclusive(candidate, creation_mode);
        if (created) {
            created_mode = lock_created_file(*created);
            if (!created_mode) {
                fs.close(*created); // A cleaner took it for a dead writer's; the next name is ours.
                continue;
            }
            temporary = std::move(candidate);
            fd = *created;
        } else if (created.error().code != EEXIST) {
            return std::unexpected(ReplaceFailure { ReplaceStage::CreateTemporary, created.error() });
        }
    }
    if (!temporary)
        return std::unexpected(ReplaceFailure { ReplaceStage::NamesTaken, {} });

    StagedFile staged(fs, std::move(*temporary), fd);
    // The umask took nothing from the bits asked for at creation: they are the final ones already.
    if (final_mode && created_mode != *final_mode) {
        if (auto changed = fs.change_permissions_of(fd, *final_mode); !changed)
            return std::unexpected(ReplaceFailure { ReplaceStage::Write, changed.error() });
    }
    return StagingFile(std::move(staged), fs, fd);
}

std::expected<StagedFile, ReplaceFailure> stage_file(FileSystem& fs, std::string_view bytes,
    std::function<std::filesystem::path(int)> const& temporary_name, mode_t creation_mode,
    std::optional<mode_t> final_mode)
{
    auto staging = open_staging_file(fs, temporary_name, creation_mode, final_mode);
    if (!staging)
        return std::unexpected(staging.error());
    if (auto written = staging->write(bytes); !written)
        return std::unexpected(ReplaceFailure { ReplaceStage::Write, written.error() });
    auto staged = std::move(*staging).finish();
    if (!staged)
        return std::unexpected(ReplaceFailure { ReplaceStage::Write, staged.error() });
    return std::move(*staged);
}

std::expected<void, ReplaceFailure> replace_file(FileSystem& fs, std::filesystem::path const& path,
    std::string_view bytes, std::function<std::filesystem::path(int)> const& temporary_name, mode_t creation_mode,
    std::optional<mode_t> final_mode, FileLock* keep)
{
    auto staged = stage_file(fs, bytes, temporary_name, creation_mode, final_mode);
    if (!staged)
        return std::unexpected(staged.error());
    if (auto placed = staged->put_in_place(path, keep); !placed)
        return std::unexpected(ReplaceFailure { ReplaceStage::Write, placed.error() });
    return {};
}

std::optional<FileType> special_file_at(std::filesystem::path const& path)
{
    RealFileSystem real;
    auto const own = real.symlink_status(path);
    if (!own)
        return std::nullopt;
    auto type = own->type;
    if (type == FileType::Symlink) {
        auto const target = real.status(path);
        if (!target)
            return std::nullopt;
        type = target->type;
    }
    if (type == FileType::Regular)
        return std::nullopt;
    return type;
}

bool process_is_running(std::uint32_t pid)
{
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX))
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::optional<std::uint32_t> temporary_file_pid(std::string_view entry, std::string_view prefix)
{
    constexpr std::string_view SUFFIX = ".tmp";
    if (!entry.starts_with(prefix) || !entry.ends_with(SUFFIX) || entry.size() < prefix.size() + SUFFIX.size())
        return std::nullopt;
    std::string_view rest = entry.substr(prefix.size(), entry.size() - prefix.size() - SUFFIX.size());
    std::uint64_t pid = 0;
    for (int part = 0; part < 3; ++part) {
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
            ++digits;
        if (digits == 0 || (part == 0 && digits > 10))
            return std::nullopt;
        if (part == 0) {
            for (std::size_t index = 0; index < digits; ++index)
                pid = pid * 10 + static_cast<std::uint64_t>(rest[index] - '0');
        }
        rest.remove_prefix(digits);
        if (part < 2) {
            if (!rest.starts_with('-'))
                return std::nullopt;
            rest.remove_prefix(1);
        }
    }
    if (!rest.empty() || pid > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<std::uint32_t>(pid);
}

namespace {

// The temporary-looking names of the folders swept in the current span of this thread.
struct SweepListing {
    std::filesystem::path folder;
    std::vector<std::string> names;
};

struct SweepState {
    int depth = 0;
    std::vector<SweepListing> listings;
};

SweepState& sweep_state()
{
    thread_local SweepState state;
    return state;
}

// Every name there that some prefix could make a temporary file's name of.
std::vector<std::string> temporary_names_of(std::vector<std::string> names)
{
    std::erase_if(names, [](std::string const& name) { return !name.ends_with(".tmp"); });
    return names;
}

} // namespace

std::vector<std::string> folder_entry_names(std::filesystem::path const& folder)
{
    std::vector<std::string> names;
    auto const keep = [&names](std::string_view name) {
        if (name != "." && name != "..")
            names.emplace_back(name);
    };
#ifdef SYS_getdents64
    // The entries read straight into a buffer on the stack: opendir asks once more about the folder
    // it opened and takes a 32 KiB buffer from the heap for every listing, and the library's
    // directory iterator builds a whole path for every entry as well.
    int const fd = open_unseen(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    alignas(std::uint64_t) char buffer[8192];
    for (;;) {
        long const filled = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (filled < 0 && errno == EINTR)
            continue;
        if (filled <= 0)
            break;
        for (long offset = 0; offset < filled;) {
            // struct linux_dirent64: inode, offset, record length, type, then the name.
            unsigned short length = 0;
            std::memcpy(&length, buffer + offset + 16, sizeof length);
            keep(buffer + offset + 19);
            offset += length;
        }
    }
    ::close(fd);
#else
    DIR* const listing = ::opendir(folder.empty() ? "." : folder.c_str());
    if (listing == nullptr)
        return names;
    while (dirent const* entry = ::readdir(listing))
        keep(entry->d_name);
    ::closedir(listing);
#endif
    return names;
}

LeftoverSweepSpan::LeftoverSweepSpan()
{
    ++sweep_state().depth;
}

LeftoverSweepSpan::~LeftoverSweepSpan()
{
    SweepState& state = sweep_state();
    if (--state.depth == 0)
        state.listings.clear();
}

void remove_leftover_temporaries(std::filesystem::path const& folder, std::string_view prefix)
{
    std::filesystem::path const where = folder.empty() ? std::filesystem::path(".") : folder;
    RealFileSystem real;
    // Whether the name is gone from the folder now.
    auto const sweep = [&](std::string const& name) {
        if (!temporary_file_pid(name, prefix))
            return false;
        std::filesystem::path const path = where / name;
        // A writer holds its file's lock until the rename; a file whose lock is free is a dead one's.
        auto found = try_lock_owned_file(real, path);
        if (!found || found->state != OwnerState::Free)
            return false;
        (void)real.remove(path);
        return true;
    };
    SweepState& state = sweep_state();
    if (state.depth == 0) {
        for (auto const& name : temporary_names_of(folder_entry_names(where)))
            sweep(name);
        return;
    }
    auto listing = std::ranges::find(state.listings, where, &SweepListing::folder);
    if (listing == state.listings.end())
        listing = state.listings.insert(
            state.listings.end(), SweepListing { where, temporary_names_of(folder_entry_names(where)) });
    std::erase_if(listing->names, sweep);
}

void take_sweep_listing(std::filesystem::path const& folder, std::vector<std::string> const& names)
{
    SweepState& state = sweep_state();
    if (state.depth == 0)
        return;
    std::filesystem::path const where = folder.empty() ? std::filesystem::path(".") : folder;
    // A folder this span has listed already keeps that listing: its sweeps have taken names out of it.
    if (std::ranges::find(state.listings, where, &SweepListing::folder) != state.listings.end())
        return;
    state.listings.push_back(SweepListing { where, temporary_names_of(names) });
}

SystemResult<std::string> read_file(FileSystem& fs, std::filesystem::path const& path, std::size_t max_bytes)
{
    LUMETRA_TRY(fd, fs.open_for_reading(path));
    FileHandle handle(fs, *fd);
    if (max_bytes != std::numeric_limits<std::size_t>::max()) {
        struct stat info { };
        if (::fstat(handle.fd(), &info) != 0)
            return std::unexpected(SystemError::from_errno(errno));
        if (static_cast<std::uint64_t>(info.st_size) > max_bytes)
            return std::unexpected(SystemError::from_errno(EFBIG));
    }
    auto text = fs.read_all(handle.fd());
    // A file that grew while it was read is refused the same way.
    if (text && text->size() > max_bytes)
        return std::unexpected(SystemError::from_errno(EFBIG));
    return text;
}

SystemResult<std::filesystem::path> link_target_for_writing(FileSystem& fs, std::filesystem::path const& path)
{
    // Linux follows at most 40 links in one path.
    constexpr int MAX_LINKS = 40;
    std::filesystem::path current = path;
    for (int followed = 0; followed <= MAX_LINKS; ++followed) {
        auto const own = fs.symlink_status(current);
        if (own && own->type != FileType::Symlink)
            return followed == 0 ? current : fs.canonical(current);
        if (own) {
            auto const text = fs.read_symlink(current);
            if (!text)
                return std::unexpected(text.error());
            // A relative target is read from the link's own folder, as the system reads it.
            current = text->is_absolute() ? *text : current.parent_path() / *text;
            continue;
        }
        if (own.error().code != ENOENT)
            return std::unexpected(own.error());
        auto const name = current.filename();
        if (followed == 0)
            return current;
        // "dir/" or "..": a write through the link would need a folder there, never a new file.
        if (name.empty() || name == "." || name == "..")
            return std::unexpected(SystemError::from_errno(EISDIR));
        auto const folder = current.parent_path();
        auto resolved = fs.canonical(folder.empty() ? std::filesystem::path(".") : folder);
        if (!resolved)
            return std::unexpected(resolved.error());
        return *resolved / name;
    }
    return std::unexpected(SystemError::from_errno(ELOOP));
}

} // namespace lumetra::platform

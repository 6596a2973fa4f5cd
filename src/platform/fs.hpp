#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_lock.hpp"

// The few file-system calls that the configuration writers stand on, behind one interface so that a
// test can make any single call fail and show that nothing is left half-written.
namespace lumetra::platform {

// An operating-system failure. `code` is the errno value; 0 marks a failure that has no errno of
// its own (a write that accepted nothing, text that is not UTF-8), described by `message` alone.
struct SystemError {
    int code = 0;
    std::string message;

    // "No space left on device (os error 28)", or the message when there is no code.
    [[nodiscard]] std::string text() const;
    [[nodiscard]] static SystemError from_errno(int code);
};

template <class T> using SystemResult = std::expected<T, SystemError>;

enum class FileType { Regular, Directory, Symlink, Other };

struct FileStatus {
    FileType type = FileType::Other;
    mode_t mode = 0; // Permission bits only.
    dev_t device = 0;
    ino_t inode = 0;
};

// Raw file descriptors keep the interface small; `FileHandle` closes one at scope exit.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // lstat: a final symbolic link is reported as a link.
    [[nodiscard]] virtual SystemResult<FileStatus> symlink_status(std::filesystem::path const& path) = 0;
    // stat: links are followed.
    [[nodiscard]] virtual SystemResult<FileStatus> status(std::filesystem::path const& path) = 0;
    // realpath: every link and every "." and ".." resolved.
    [[nodiscard]] virtual SystemResult<std::filesystem::path> canonical(std::filesystem::path const& path) = 0;
    // readlink: what a symbolic link holds, as written (possibly relative to the link's folder).
    [[nodiscard]] virtual SystemResult<std::filesystem::path> read_symlink(std::filesystem::path const& path) = 0;
    // mkdir -p with mode 0777 before the umask; existing folders are fine.
    [[nodiscard]] virtual SystemResult<void> create_directories(std::filesystem::path const& path) = 0;
    // chmod (follows a link); interrupted calls are retried.
    [[nodiscard]] virtual SystemResult<void> change_permissions(std::filesystem::path const& path, mode_t mode) = 0;
    // open(O_WRONLY | O_CREAT | O_EXCL): fails with EEXIST when anything has that name.
    [[nodiscard]] virtual SystemResult<int> create_exclusive(std::filesystem::path const& path, mode_t mode) = 0;
    // Opens a regular file (through links) without ever waiting: a pipe, socket, device or folder
    // fails (EINVAL, ENXIO or EISDIR) instead of holding the caller.
    [[nodiscard]] virtual SystemResult<int> open_for_reading(std::filesystem::path const& path) = 0;
    // fstat of an open file: device and inode of what was opened, whatever the path names now.
    [[nodiscard]] virtual SystemResult<FileStatus> status_of(int fd) = 0;
    [[nodiscard]] virtual SystemResult<void> change_permissions_of(int fd, mode_t mode) = 0;
    // Reads from the current position to the end of the file.
    [[nodiscard]] virtual SystemResult<std::string> read_all(int fd) = 0;
    // One write(2); may accept fewer bytes than offered. EINTR comes back as an error.
    [[nodiscard]] virtual SystemResult<std::size_t> write_some(int fd, std::string_view bytes) = 0;
    // Flushes the file's data and metadata to the storage device (F_FULLFSYNC where it exists).
    [[nodiscard]] virtual SystemResult<void> sync(int fd) = 0;
    // Starts writing the bytes written so far between `offset` and `offset + length` out to the
    // device without waiting, so that a `sync` later has less left to wait for. Advice only: it
    // cannot fail, and a file system that has nothing to start (a test's) leaves it.
    virtual void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) noexcept
    {
        (void)fd;
        (void)offset;
        (void)length;
    }
    [[nodiscard]] virtual SystemResult<void> rename(std::filesystem::path const& from, std::filesystem::path const& to)
        = 0;
    // Flushes a folder's entries, so that a rename in it survives a power loss. The empty path is the
    // current folder.
    [[nodiscard]] virtual SystemResult<void> sync_folder(std::filesystem::path const& path) = 0;
    // unlink(2): removes a file or a link, never a folder.
    [[nodiscard]] virtual SystemResult<void> remove(std::filesystem::path const& path) = 0;
    virtual void close(int fd) = 0;

    // Temporary names are made of these two.
    [[nodiscard]] virtual std::chrono::system_clock::time_point now() = 0;
    [[nodiscard]] virtual std::uint32_t process_id() = 0;
};

// The operating system itself.
class RealFileSystem : public FileSystem {
public:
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
    void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) noexcept override;
    SystemResult<void> rename(std::filesystem::path const& from, std::filesystem::path const& to) override;
    SystemResult<void> sync_folder(std::filesystem::path const& path) override;
    SystemResult<void> remove(std::filesystem::path const& path) override;
    void close(int fd) override;
    std::chrono::system_clock::time_point now() override;
    std::uint32_t process_id() override;
};

// The file system that code uses when it is not handed one: the real one, unless a test has
// installed another with `FileSystemOverride`.
[[nodiscard]] FileSystem& file_system();

// Installs a file system for the lifetime of this object (tests only; not meant for threads that
// run at the same time as the override changes).
class FileSystemOverride {
public:
    explicit FileSystemOverride(FileSystem& replacement);
    ~FileSystemOverride();
    FileSystemOverride(FileSystemOverride const&) = delete;
    FileSystemOverride& operator=(FileSystemOverride const&) = delete;

private:
    FileSystem* m_previous;
};

// Writes every byte: partial writes continue and interrupted writes are retried; a write that
// accepts nothing fails.
[[nodiscard]] SystemResult<void> write_all(FileSystem& fs, int fd, std::string_view bytes);

// What `open_for_reading` says of a pipe, socket or device in a file's place.
inline constexpr std::string_view NOT_REGULAR_FILE = "not a regular file";

enum class ReplaceStage {
    CreateTemporary, // A temporary file could not be created (other than its name being taken).
    NamesTaken, // All 100 temporary names exist.
    Write, // Permission change, write, sync or rename failed; the temporary file is removed.
};
struct ReplaceFailure {
    ReplaceStage stage;
    SystemError error;
};

// Takes the lock of a file the caller has just created exclusively, and gives its permission bits
// as created. Nothing when a cleaner removed the file between its creation and the lock (it holds
// the lock only while it looks): the caller takes another name.
[[nodiscard]] std::optional<mode_t> lock_created_file(int fd);

// What `try_lock_owned_file` finds at a path.
enum class OwnerState {
    Gone, // Nothing there any more.
    Held, // Its owner still runs.
    Free, // The owner is gone; the lock is now the caller's.
    NotRegular, // A folder, pipe, socket, device or link: no file of an owner.
};
struct OwnedFile {
    OwnerState state = OwnerState::Gone;
    FileLock lock; // Held when `Free`.
};

// Looks at a file that an owner may hold, without waiting and without following a link; opened
// through `fs` so that its content can be read through it. When the lock is taken, the path still
// names the file that was locked.
[[nodiscard]] SystemResult<OwnedFile> try_lock_owned_file(FileSystem& fs, std::filesystem::path const& path);

// A file's new content written whole and synced under a temporary name, locked by its writer, and
// not in place yet: a change over several files can have every new text safely on disk before the
// first of them replaces its file. Destroying it before `put_in_place` removes the temporary file.
class StagedFile {
public:
    StagedFile(FileSystem& fs, std::filesystem::path temporary, int fd);
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(StagedFile const&) = delete;
    StagedFile& operator=(StagedFile const&) = delete;
    ~StagedFile();

    [[nodiscard]] std::filesystem::path const& temporary() const { return m_temporary; }
    // Renames it onto `path` (a link there is replaced, not followed) and flushes the folder; with
    // `keep`, its lock stays in the caller's hands. A failed rename removes the temporary file.
    [[nodiscard]] SystemResult<void> put_in_place(std::filesystem::path const& path, FileLock* keep = nullptr);
    // Lets it go without removing it: its lock ends, and what is left is a dead writer's file, for a
    // recovery to use or a later write to clean up.
    void abandon();

private:
    void discard();

    FileSystem* m_fs;
    std::filesystem::path m_temporary;
    int m_fd = -1;
};

// A staged file whose bytes come a piece at a time, for a text too large to be held whole: made by
// `open_staging_file`, written by `write`, synced into its `StagedFile` by `finish`. Dropped before
// `finish` (a piece that failed, a producer that gave up), its temporary file is removed.
class StagingFile {
public:
    // Every byte of the piece, through the file system (`write_all`).
    [[nodiscard]] SystemResult<void> write(std::string_view bytes);
    // Syncs the file; on failure the temporary file is removed.
    [[nodiscard]] SystemResult<StagedFile> finish() &&;

private:
    friend std::expected<StagingFile, ReplaceFailure> open_staging_file(FileSystem& fs,
        std::function<std::filesystem::path(int)> const& temporary_name, mode_t creation_mode,
        std::optional<mode_t> final_mode);
    StagingFile(StagedFile file, FileSystem& fs, int fd);

    StagedFile m_file;
    FileSystem* m_fs;
    int m_fd;
    std::uint64_t m_written = 0;
    // Written bytes whose writing out to the device has been started.
    std::uint64_t m_started = 0;
};

// The temporary file of `stage_file`, named, created, locked and given its mode the same way, with
// nothing written yet.
[[nodiscard]] std::expected<StagingFile, ReplaceFailure> open_staging_file(FileSystem& fs,
    std::function<std::filesystem::path(int)> const& temporary_name, mode_t creation_mode,
    std::optional<mode_t> final_mode);

// The first half of `replace_file`: everything but the rename.
[[nodiscard]] std::expected<StagedFile, ReplaceFailure> stage_file(FileSystem& fs, std::string_view bytes,
    std::function<std::filesystem::path(int)> const& temporary_name, mode_t creation_mode,
    std::optional<mode_t> final_mode);

// Replaces the file at `path` (a link there is replaced, not followed) by `bytes`: an exclusive
// temporary file named `temporary_name(attempt)` for attempts 0 to 99, created with `creation_mode`
// (less the umask), locked, given `final_mode` when there is one, written whole, synced and renamed
// onto the path. Only a process that dies on the way leaves its temporary file behind, and its lock
// ends with it. With `keep`, the lock stays on the renamed file in the caller's hands, so the file
// is never in place without its owner.
[[nodiscard]] std::expected<void, ReplaceFailure> replace_file(FileSystem& fs, std::filesystem::path const& path,
    std::string_view bytes, std::function<std::filesystem::path(int)> const& temporary_name, mode_t creation_mode,
    std::optional<mode_t> final_mode, FileLock* keep = nullptr);

// Where a write through the path lands: the path itself when it is not a symbolic link, else the end
// of its chain of links with every link and every "." and ".." of the folders resolved. The end may
// not exist yet (a dangling link): its folder must, and the file is then made there, as a write
// through the link would make it. A chain longer than the system follows fails with ELOOP.
[[nodiscard]] SystemResult<std::filesystem::path> link_target_for_writing(
    FileSystem& fs, std::filesystem::path const& path);

// What stands at the path when it is neither missing nor a regular file (a link is followed; a
// dangling one counts as missing): a pipe, socket, device or folder that a write must not replace.
// Asks the real file system, since it is a guard and not a step of a write.
[[nodiscard]] std::optional<FileType> special_file_at(std::filesystem::path const& path);

// Whether a process with that id exists (also one of another user).
[[nodiscard]] bool process_is_running(std::uint32_t pid);

// The process id in a temporary file name "{prefix}{pid}-{nanoseconds}-{attempt}.tmp", or nothing for
// any other name.
[[nodiscard]] std::optional<std::uint32_t> temporary_file_pid(std::string_view entry, std::string_view prefix);

// Removes the regular files in `folder` named "{prefix}{pid}-{nanoseconds}-{attempt}.tmp" whose
// writer's lock is free: what a killed writer left, some of it a whole configuration with its key,
// whatever its process id (the id in the name may be this very process's from an earlier launch).
// Nothing else is touched, and failures are ignored (this runs through the real file system,
// whatever the caller writes with, since it is housekeeping and not a step of a write). While a
// `LeftoverSweepSpan` lives on the calling thread, each folder is listed once for all the prefixes
// asked for in it.
void remove_leftover_temporaries(std::filesystem::path const& folder, std::string_view prefix);

// A stretch of one thread in which no other process leaves temporary files in the folders it
// sweeps (the settings lock keeps every other writer out): a folder's temporary files are listed
// at its first sweep and later sweeps of other prefixes there look only at that list, since an
// apply sweeps the same few folders once per file it writes. Files this process makes meanwhile
// are not in the list; they are its own, held or renamed away. Spans on one thread nest.
class LeftoverSweepSpan {
public:
    LeftoverSweepSpan();
    ~LeftoverSweepSpan();
    LeftoverSweepSpan(LeftoverSweepSpan const&) = delete;
    LeftoverSweepSpan& operator=(LeftoverSweepSpan const&) = delete;
};

// The names in the folder, "." and ".." left out, in the order the system gives them; none when it
// cannot be listed. Read through the real file system, like the sweep.
[[nodiscard]] std::vector<std::string> folder_entry_names(std::filesystem::path const& folder);

// Within a `LeftoverSweepSpan`, a listing of the folder that the caller has just taken
// (`folder_entry_names`) for some other purpose stands for the span's own, so that the sweeps there
// do not list the folder again. Nothing outside a span, or for a folder the span has listed already.
void take_sweep_listing(std::filesystem::path const& folder, std::vector<std::string> const& names);

// Opens, reads whole and closes. A file larger than `max_bytes` is refused unread with EFBIG, so a
// file someone put in a record's place cannot take any amount of memory.
[[nodiscard]] SystemResult<std::string> read_file(
    FileSystem& fs, std::filesystem::path const& path, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Closes a descriptor at scope exit unless released.
class FileHandle {
public:
    FileHandle(FileSystem& fs, int fd)
        : m_fs(&fs)
        , m_fd(fd)
    {
    }
    ~FileHandle() { close(); }
    FileHandle(FileHandle const&) = delete;
    FileHandle& operator=(FileHandle const&) = delete;

    [[nodiscard]] int fd() const { return m_fd; }
    // The descriptor is the caller's from now on.
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }
    void close()
    {
        if (m_fd >= 0)
            m_fs->close(m_fd);
        m_fd = -1;
    }

private:
    FileSystem* m_fs;
    int m_fd;
};

} // namespace lumetra::platform

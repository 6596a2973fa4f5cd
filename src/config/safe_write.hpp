#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/setup_result.hpp"
#include "platform/fs.hpp"
#include "result.hpp"

// How every tool configuration file is read and written: a symbolic link is followed to its regular
// file, new content lands only through a complete, synced temporary file and a rename, the old
// content is kept in a backup beside the file, an unchanged file is left alone (only its bits become
// 0600), and a change over several files is all-or-nothing.
//
// Error texts are Korean with the path first, plus the transaction's two English texts; they go to
// standard error, never to the page. Every operation takes the file system to use; by default the
// one `platform::file_system()` returns, so a test can install a failing one for a whole writer.
namespace lumetra::config {

// State of one file before a transaction touches it.
struct FileSnapshot {
    std::filesystem::path path; // After `resolve_symlink_target`.
    std::optional<std::string> previous; // Absent when there was no file.

    bool operator==(FileSnapshot const&) const = default;
};

// One entry of a transaction: the target and its new text.
struct FileWrite {
    std::filesystem::path path;
    std::string text;
};

// The path as text, bytes that are not UTF-8 shown as U+FFFD.
[[nodiscard]] std::string display_path(std::filesystem::path const& path);

// Beside the target: its extension with ".lumetra.bak" after it ("cfg" when it has none), so
// config.toml -> config.toml.lumetra.bak, credentials -> credentials.cfg.lumetra.bak,
// .hidden -> .hidden.cfg.lumetra.bak, name. -> name..lumetra.bak.
[[nodiscard]] std::filesystem::path backup_path(std::filesystem::path const& target);

// ".{name}.lumetra-{pid}-{nanoseconds}-{attempt}.tmp" beside the target; the name is "config" when
// the target has none or it is not UTF-8.
[[nodiscard]] std::filesystem::path temporary_path(
    std::filesystem::path const& target, std::uint32_t pid, std::string_view nanoseconds, int attempt);

// The path to read and write: a final symbolic link is followed to its canonical regular-file target;
// anything else (also a path that does not exist yet) comes back unchanged.
[[nodiscard]] Result<std::filesystem::path> resolve_symlink_target(
    std::filesystem::path const& path, platform::FileSystem& fs = platform::file_system());

// Whether anything exists at the path itself; a dangling link counts.
[[nodiscard]] Result<bool> path_metadata(
    std::filesystem::path const& path, platform::FileSystem& fs = platform::file_system());

// The file's UTF-8 text (through a link); empty text when there is no file.
[[nodiscard]] Result<std::string> read_text_file(
    std::filesystem::path const& path, platform::FileSystem& fs = platform::file_system());

// The file's UTF-8 text (through a link), or nothing when nothing exists at the path.
[[nodiscard]] Result<std::optional<std::string>> read_existing_text_file(std::filesystem::path const& path);

// chmod 0600 (follows a link).
[[nodiscard]] Result<void> restrict_permissions(
    std::filesystem::path const& path, platform::FileSystem& fs = platform::file_system());

// Replaces the file by `bytes` through an exclusive 0600 temporary file in the same folder, written
// whole, synced and renamed. Does not follow a link at `path` and does not create folders. Refuses
// a pipe, socket, device or folder at the path (or behind a link there), and first removes the
// temporary files of this name that killed processes left beside it.
[[nodiscard]] Result<void> atomic_write(
    std::filesystem::path const& path, std::string_view bytes, platform::FileSystem& fs = platform::file_system());

// The safe write of one file: resolve, create the parent folders, skip an unchanged file (bits
// become 0600), keep the old text in the backup, then replace. The backup is left as it is while the
// file still holds what this application wrote last, so it always holds the user's own last text.
[[nodiscard]] Result<ConfigWriteResult> write_with_backup(
    std::filesystem::path const& path, std::string_view text, platform::FileSystem& fs = platform::file_system());

[[nodiscard]] Result<FileSnapshot> snapshot_file(
    std::filesystem::path const& path, platform::FileSystem& fs = platform::file_system());

// Several safe writes as one change, results in input order. Fails before writing anything when two
// entries (or an entry and another's backup) are the same file; when a write fails, every file and
// backup that was replaced so far gets its old text back (and nothing that was left alone is
// rewritten). A journal makes a process killed half way through end all old at the next transaction.
[[nodiscard]] Result<std::vector<ConfigWriteResult>> write_file_transaction(
    std::vector<FileWrite> const& entries, platform::FileSystem& fs = platform::file_system());

// Finishes the transactions of processes that died on the way: each entry whose file still holds its
// old text gets the new one through `write_with_backup`; files changed since are left alone. Each
// journal is tried once and then removed. Runs at the start of every transaction and of every apply
// and restore, before their files are read. What could not be finished is said on standard error
// and stays as it is: it is no reason to refuse the change at hand.
void recover_interrupted_transactions();

} // namespace lumetra::config

#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "platform/fs.hpp"
#include "result.hpp"

// How the safe-write layer names and reads the files it guards: a path shown as text, the backup
// beside a file, the file a link leads to, and a file's whole UTF-8 text. Paths are bytes; names
// that are not UTF-8 keep theirs and are only shown with U+FFFD.
//
// Error texts are Korean with the path first. Every operation takes the file system to use; by
// default the one `platform::file_system()` returns.
namespace lumetra::config {

// The path as text, bytes that are not UTF-8 shown as U+FFFD.
[[nodiscard]] std::string display_path(std::filesystem::path const& path);

// Beside the target: its extension with ".lumetra.bak" after it ("cfg" when it has none), so
// config.toml -> config.toml.lumetra.bak, credentials -> credentials.cfg.lumetra.bak,
// .hidden -> .hidden.cfg.lumetra.bak, name. -> name..lumetra.bak.
[[nodiscard]] std::filesystem::path backup_path(std::filesystem::path const& target);

// The folder that holds the path: the empty path (the current folder) for a bare name, nothing for
// the root or the empty path. Trailing separators name the same file ("a/b/" is "a/b").
[[nodiscard]] std::optional<std::filesystem::path> parent_folder(std::filesystem::path const& path);

// The file name as temporary names use it: "config" when there is none or it is not UTF-8.
[[nodiscard]] std::string temporary_base_name(std::filesystem::path const& path);

// Whether two paths name the same file as paths compare them, component by component: repeated
// separators and inner "." do not count.
[[nodiscard]] bool same_path(std::filesystem::path const& left, std::filesystem::path const& right);

// The path to read and write: a final symbolic link is followed to its canonical regular-file target;
// anything else (also a path that does not exist yet) comes back unchanged.
[[nodiscard]] Result<std::filesystem::path> resolve_symlink_target(
    std::filesystem::path const& path, platform::FileSystem& fs = platform::file_system());

// Where `resolve_symlink_target` puts the path, and whether a file was found there.
struct FoundTarget {
    std::filesystem::path path;
    bool exists = false;
};

// `resolve_symlink_target` that also tells whether the file exists, from the same look: a path that
// is not a link is looked at once, not again by `path_metadata`.
[[nodiscard]] Result<FoundTarget> find_symlink_target(
    std::filesystem::path const& path, platform::FileSystem& fs = platform::file_system());

// Whether anything exists at the path itself; a dangling link counts.
[[nodiscard]] Result<bool> path_metadata(
    std::filesystem::path const& path, platform::FileSystem& fs = platform::file_system());

// Files larger than a reader's `max_bytes` are refused unread, as a read failure ("File too large").
inline constexpr std::size_t ANY_SIZE = std::numeric_limits<std::size_t>::max();

// The file's UTF-8 text (through a link); empty text when there is no file.
[[nodiscard]] Result<std::string> read_text_file(std::filesystem::path const& path,
    platform::FileSystem& fs = platform::file_system(), std::size_t max_bytes = ANY_SIZE);

// The file's UTF-8 text (through a link), or nothing when nothing exists at the path.
[[nodiscard]] Result<std::optional<std::string>> read_existing_text_file(std::filesystem::path const& path,
    platform::FileSystem& fs = platform::file_system(), std::size_t max_bytes = ANY_SIZE);

// The text of a file `find_symlink_target` has just found, as `read_text_file` reads it, without
// looking at the path again first: a file gone since then reads as empty text, as it did when the
// read looked first.
[[nodiscard]] Result<std::string> read_found_text_file(
    std::filesystem::path const& target, platform::FileSystem& fs, std::size_t max_bytes = ANY_SIZE);

// The whole text of the file at the path itself, which must be UTF-8 ("{} 읽기 실패: {}").
[[nodiscard]] Result<std::string> read_utf8_file(
    std::filesystem::path const& path, platform::FileSystem& fs, std::size_t max_bytes = ANY_SIZE);

// chmod 0600 (follows a link); a file already private is left as it is.
[[nodiscard]] Result<void> restrict_permissions(
    std::filesystem::path const& path, platform::FileSystem& fs = platform::file_system());

} // namespace lumetra::config

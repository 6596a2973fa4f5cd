#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"

// What this application itself last wrote to each file it manages, kept as SHA-256 digests in a
// small private record in its own settings folder. A backup is only worth replacing with text that
// the user had: when a file still holds our own output, its backup already holds the user's.
//
// The record is a convenience, never a condition: when it is missing, unreadable, not as this build
// writes it, or cannot be written, no file counts as our output by it, which is what a write did
// before the record existed. It is read and written through the file system the caller writes with.
namespace lumetra::config {

// The SHA-256 digest (lowercase hexadecimal) of a text, as the record and the journal keep it; empty
// when it cannot be taken. The last few small texts digested are remembered with their digests: the
// text an apply writes is digested again as the next apply's old text, and a change digests a
// file's old text both for its journal and for the look at this record.
[[nodiscard]] std::string text_digest(std::string_view text);

// The record's path, or nothing without a home folder.
[[nodiscard]] std::optional<std::filesystem::path> own_writes_path();

// Whether `content` is exactly what this application last wrote (or was about to write) to `target`.
[[nodiscard]] bool holds_own_output(
    std::filesystem::path const& target, std::string_view content, platform::FileSystem& fs);

// Notes `content` as our own output for `target`; called before the write, so that a process killed
// after the rename still knows the file as its own. Failures are ignored.
void remember_own_output(std::filesystem::path const& target, std::string_view content, platform::FileSystem& fs);

// One output to note: the target and the SHA-256 digest (lowercase hexadecimal) of its new text.
struct OwnOutput {
    std::filesystem::path target;
    std::string digest;
};

// Notes every output of a change at once, in their order, with one write of the record: called
// before the first of them is written, for the reason above. An entry whose file then keeps its
// old text (a change rolled back, or finished by no one) is only a digest no file holds. Failures
// are ignored.
void remember_own_outputs(std::vector<OwnOutput> const& outputs, platform::FileSystem& fs);

// The record's text as it is now (absent: no usable record), and putting such a text back, for a
// change that was rolled back. Failures are ignored.
struct OwnWritesSnapshot {
    std::optional<std::string> text;
};
[[nodiscard]] OwnWritesSnapshot snapshot_own_writes(platform::FileSystem& fs);
void restore_own_writes(OwnWritesSnapshot const& snapshot, platform::FileSystem& fs);

} // namespace lumetra::config

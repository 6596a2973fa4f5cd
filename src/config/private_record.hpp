#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/fs.hpp"
#include "result.hpp"

// The application's private records: JSON objects with a "version". Two kinds:
// - records of one list or map of entries (the digests of its own outputs, the journal of a change in
//   progress), checked here whole: size, version and number of entries;
// - the tool writers' ownership records beside the tools' files (Claude Code's model picker, Codex's
//   catalog), whose fields and version their own strict readers check with texts of their own; here
//   their size is capped, on reading and on writing.
// Anyone may have put a file at such a path, so nothing is acted on before these checks, and every
// record is read and written through the file system the caller writes with, like every other file.
// Error texts are English.
namespace lumetra::config {

struct RecordShape {
    std::string_view name; // How the messages name the record.
    std::uint64_t version; // The one version this build reads.
    std::size_t max_bytes;
    std::string_view entries; // The top-level key of the entries.
    std::size_t max_entries;
};

// The record's value, checked against its shape.
[[nodiscard]] Result<nlohmann::json> parse_private_record(std::string_view text, RecordShape const& shape);

// Reads an open file whole, refusing it unread when it is larger than the shape allows.
[[nodiscard]] Result<nlohmann::json> read_private_record_from(
    int fd, RecordShape const& shape, platform::FileSystem& fs);

// The record at the path, nothing when no file is there.
[[nodiscard]] Result<std::optional<nlohmann::json>> read_private_record(
    std::filesystem::path const& path, RecordShape const& shape, platform::FileSystem& fs);

// The same, as the text that was checked: for a caller that needs the file's order of keys.
[[nodiscard]] Result<std::optional<std::string>> read_private_record_text(
    std::filesystem::path const& path, RecordShape const& shape, platform::FileSystem& fs);

// An ownership record beside a tool's files.
struct RecordFile {
    std::string_view name; // How the messages name the record.
    std::size_t max_bytes;
};

// Its UTF-8 text, read through a link as the tool files beside it are; nothing when nothing exists at
// the path. Read failures have the safe-write layer's texts ("{} 읽기 실패: {}"); a file larger than
// the record may be is refused unread ("File too large").
[[nodiscard]] Result<std::optional<std::string>> read_record_file(
    std::filesystem::path const& path, RecordFile const& file, platform::FileSystem& fs);

// The printed record, refused when its reader would refuse it, so that what this application writes
// always reads back: "{name} would be larger than {max_bytes} bytes".
[[nodiscard]] Result<void> check_record_size(std::string_view text, RecordFile const& file);

// Writes the record whole (its folder created first) through the safe write's atomic replacement,
// and gives back the text it wrote. With `keep`, the written file stays locked in the caller's hands.
// With `shape`, a record that has that shape by its value (version, entries, size, depth) is
// remembered as its text, so that `read_private_record_text` takes those bytes back without
// checking them once more: the text printed from such a value is one the check passes.
[[nodiscard]] Result<std::string> write_private_record(std::filesystem::path const& path,
    nlohmann::ordered_json const& record, platform::FileSystem& fs, platform::FileLock* keep = nullptr,
    RecordShape const* shape = nullptr);

} // namespace lumetra::config

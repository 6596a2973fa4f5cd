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

// The application's private records: JSON objects with a "version" and one list or map of entries
// (the digests of its own outputs, the journal of a change in progress). Anyone may have put a file
// at such a path, so a record is read by one strict reader that checks its size, its version and
// its number of entries before anything acts on it, and it is read and written through the file
// system the caller writes with, like every other file. Error texts are English.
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

// Writes the record whole (its folder created first) through the safe write's atomic replacement.
// With `keep`, the written file stays locked in the caller's hands.
[[nodiscard]] Result<void> write_private_record(std::filesystem::path const& path, nlohmann::ordered_json const& record,
    platform::FileSystem& fs, platform::FileLock* keep = nullptr);

} // namespace lumetra::config

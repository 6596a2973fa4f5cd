#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/journal.hpp" // IWYU pragma: export
#include "config/safe_write.hpp"
#include "config/setup_result.hpp"
#include "platform/fs.hpp"
#include "result.hpp"

// A change over several tool files as one: either every file gets its new text, or every file and
// every backup is as it was. A journal (config/journal.hpp) carries the change across a process
// that is killed half way, so that the next run ends it all new.
namespace lumetra::config {

// State of one file before a transaction touches it.
struct FileSnapshot {
    std::filesystem::path path; // After `resolve_symlink_target`.
    std::optional<std::string> previous; // Absent when there was no file.

    bool operator==(FileSnapshot const&) const = default;
};

// One entry of a transaction: the target, its new text, and the writer's look at its file for the
// backup rule (`backup_stays`).
struct FileWrite {
    std::filesystem::path path;
    std::string text;
    BackupRule backup_rule = {};
    // The target as the writer read it (`snapshot_file` of `path`) under the same hold of the
    // settings lock: the transaction takes it over instead of reading the file once more.
    std::optional<FileSnapshot> found = std::nullopt;
    // The new text already staged beside the resolved target, a piece at a time (`StagingWrite`),
    // in place of `text`, which is then empty: the file holds it already when it has its size and
    // digest. The transaction puts it in place, or removes it when it is not needed or fails. Shared
    // so that an entry can still be copied; the one transaction that takes it empties it.
    std::shared_ptr<std::optional<StagedText>> staged = nullptr;
};

[[nodiscard]] Result<FileSnapshot> snapshot_file(
    std::filesystem::path const& path, platform::FileSystem& fs = platform::file_system());

// Several safe writes as one change, results in input order. Fails before writing anything when two
// entries (or an entry and another's backup) are the same file; when a write fails, every file and
// backup that was replaced so far gets its old text back (and nothing that was left alone is
// rewritten). Interrupted changes of dead processes are finished first.
[[nodiscard]] Result<std::vector<ConfigWriteResult>> write_file_transaction(
    std::vector<FileWrite> entries, platform::FileSystem& fs = platform::file_system());

} // namespace lumetra::config

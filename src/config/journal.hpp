#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"

// The journal of a change over several files in progress, in the application's own settings
// folder: if the process dies between two renames, the next transaction of any process finds it
// and finishes the change. Every entry whose file still holds its old text (or already the new one)
// gets the new text through the safe write, so the files end all new, and what the user changed
// since is left alone. It holds the new texts, as the files themselves will, or where they wait,
// and is private like them.
//
// A journal is its process's while that process holds the lock on it: it is renamed into place
// already locked and removed before the lock goes. A journal whose lock is free is a dead process's,
// whatever process id its name carries; in a sandbox that id is this very process's from an earlier
// launch.
namespace lumetra::config {

// One file of the change: the resolved target, its text before (absent: no file), its new text, and
// whether its backup stays as it is (the backup rule as the transaction decided it). The texts are
// the transaction's own, only looked at while the journal is written. With `staged`, the new text
// already waits beside the file, complete and synced, and the journal holds only its digest and
// that file's path: a catalog of many megabytes is then written once, not once more into the
// journal.
struct JournalEntry {
    std::filesystem::path path;
    std::optional<std::string_view> previous;
    std::string_view text;
    bool backup_stays = false;
    std::optional<std::filesystem::path> staged;
    // The SHA-256 digest of `text` (lowercase hexadecimal) where the caller has it already: a
    // staged text of many megabytes is then not read through once more. Empty: worked out here.
    std::string_view text_digest = {};
};

// A transaction has a few entries; anything longer was not written by this application.
inline constexpr std::size_t JOURNAL_MAX_ENTRIES = 16;

// New texts up to this size are held in the journal itself; larger ones are staged beside their
// files first, since copying them into the journal would cost as much as writing them.
inline constexpr std::size_t JOURNAL_INLINE_TEXT_LIMIT = 64 * 1024;

// The journal's text for these entries, printed straight into one buffer; nothing when a path or a
// text is not UTF-8 (JSON cannot hold it).
[[nodiscard]] std::optional<std::string> journal_text(std::vector<JournalEntry> const& entries);

class Journal {
public:
    // Writes the journal and keeps it locked. When it cannot be written (no home folder, a full
    // disk, a path that is not UTF-8) the transaction goes on without it.
    Journal(std::vector<JournalEntry> const& entries, platform::FileSystem& fs);
    Journal(Journal const&) = delete;
    Journal& operator=(Journal const&) = delete;
    // Without `finish` (an exception on the way) only the lock goes: the journal is then a dead
    // owner's, and the next recovery finishes the change.
    ~Journal() = default;

    // The change has ended, done or rolled back: nothing is left to finish.
    void finish();

private:
    platform::FileSystem* m_fs;
    std::optional<std::filesystem::path> m_path;
    platform::FileLock m_lock;
};

// Finishes the changes of processes that died on the way. Runs at the start of every transaction
// and of every apply and restore, before their files are read (once per hold of the settings lock:
// `SettingsLockHold`). Each journal is tried once and then
// removed; an entry for a file that is not one this application's writers journal for the current
// home and environment is never written. What could not be finished, and a journal that is not one
// (damaged, unreadable, not a regular file, too large), is said in one line on standard error and
// taken out of the way, so it is said once: it is no reason to refuse the change at hand. A staged
// new text is used only when it is still there, beside its file under a temporary name of that
// file, with the digest the journal gives; it is removed once its entry is done with.
//
// With `listing`, the names the settings folder held when the recovery listed it are given back, for
// a caller that would list the folder next.
struct FolderListing {
    bool listed = false;
    std::filesystem::path folder;
    std::vector<std::string> names;
};
void recover_interrupted_transactions(
    platform::FileSystem& fs = platform::file_system(), FolderListing* listing = nullptr);

} // namespace lumetra::config

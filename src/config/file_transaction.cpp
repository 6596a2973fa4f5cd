#include "config/file_transaction.hpp"

#include <exception>
#include <future>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/journal.hpp"
#include "config/own_writes.hpp"
#include "platform/sha256.hpp"

namespace lumetra::config {

namespace {

namespace fs = std::filesystem;

// Both snapshots of one entry, taken before anything is written. The backup's text is read only
// where it is needed: to decide the backup, or to put it back should the change fail after
// replacing it. A backup that stays as it is (the catalog's, while the catalog is ours) is never read.
struct Prepared {
    FileSnapshot target;
    FileSnapshot backup;
    bool backup_exists = false;
    bool backup_read = false;
    // Whether the target is the writer's own snapshot, which what it saw of the text is about.
    bool found_by_writer = false;
};

Result<void> read_backup(Prepared& prepared, platform::FileSystem& fs)
{
    if (prepared.backup_read || !prepared.backup_exists)
        return {};
    LUMETRA_TRY(text, read_text_file(prepared.backup.path, fs));
    prepared.backup.previous = std::move(*text);
    prepared.backup_read = true;
    return {};
}

Result<std::vector<Prepared>> prepare(std::vector<FileWrite>& entries, platform::FileSystem& fs)
{
    std::vector<Prepared> prepared;
    std::vector<fs::path> claimed;
    auto claim = [&claimed](fs::path const& path) {
        for (auto const& other : claimed) {
            if (same_path(other, path))
                return false;
        }
        claimed.push_back(path);
        return true;
    };
    for (auto& entry : entries) {
        FileSnapshot target;
        bool const found_by_writer = entry.found.has_value();
        if (found_by_writer) {
            target = std::move(*entry.found);
            entry.found.reset();
        } else {
            LUMETRA_TRY(snapshot, snapshot_file(entry.path, fs));
            target = std::move(*snapshot);
        }
        LUMETRA_TRY(backup, find_symlink_target(backup_path(target.path), fs));
        bool const target_free = claim(target.path);
        bool const backup_free = target_free && claim(backup->path);
        if (!target_free || !backup_free)
            return fail("Catalog transaction paths must not refer to the same file");
        prepared.push_back(Prepared { std::move(target), FileSnapshot { std::move(backup->path), std::nullopt },
            backup->exists, false, found_by_writer });
    }
    return prepared;
}

// Puts one file back as the snapshot found it; the failure text goes into the rollback list.
std::optional<std::string> restore_snapshot(FileSnapshot const& snapshot, platform::FileSystem& fs)
{
    if (!snapshot.previous) {
        auto removed = fs.remove(snapshot.path);
        if (!removed && removed.error().code != ENOENT)
            return removed.error().text();
        return std::nullopt;
    }
    auto written = atomic_write(snapshot.path, *snapshot.previous, fs);
    if (!written)
        return written.error();
    return std::nullopt;
}

// Back to front, and only what was really replaced: a file that was never touched is already as it
// was, and rewriting it could only fail (a read-only folder) or race the user. Returns what could
// not be put back.
std::vector<std::string> roll_back(std::vector<Prepared> const& prepared, std::vector<WriteProgress> const& progress,
    std::size_t failed, platform::FileSystem& fs)
{
    std::vector<std::string> errors;
    for (std::size_t undo = failed + 1; undo-- > 0;) {
        std::pair<FileSnapshot const*, bool> const steps[] = {
            { &prepared[undo].target, progress[undo].target_written },
            { &prepared[undo].backup, progress[undo].backup_written },
        };
        for (auto const& [snapshot, changed] : steps) {
            if (!changed)
                continue;
            if (auto error = restore_snapshot(*snapshot, fs))
                errors.push_back(std::move(*error));
        }
    }
    return errors;
}

// A large new text goes beside its file before the journal is written, so that the journal names it
// instead of holding a copy. Where it cannot be staged (a folder that cannot be made or written),
// the journal holds it and the write itself says what is wrong, in the write's own order.
std::optional<platform::StagedFile> stage_large_text(
    fs::path const& target, std::string const& text, platform::FileSystem& fs)
{
    if (text.size() <= JOURNAL_INLINE_TEXT_LIMIT)
        return std::nullopt;
    if (auto const parent = parent_folder(target); parent && !parent->empty()) {
        if (!fs.create_directories(*parent))
            return std::nullopt;
    }
    auto made = stage_write(target, text, fs);
    if (!made)
        return std::nullopt;
    return std::move(*made);
}

// From this size a text's digest is worked out on a thread of its own while the text is staged
// beside its file: for a catalog of tens of megabytes each takes tens of milliseconds, and neither
// needs the other. Below it a thread costs more than it saves.
constexpr std::size_t DIGEST_BESIDE_STAGING = std::size_t { 4 } << 20;

// Stages the text (as `stage_large_text`) and works out its digest, both at once for a large text.
std::string stage_and_digest(fs::path const& target, std::string const& text, platform::FileSystem& fs,
    std::optional<platform::StagedFile>& staged)
{
    std::future<std::string> digest;
    if (text.size() >= DIGEST_BESIDE_STAGING) {
        try {
            digest = std::async(std::launch::async, [&text] { return platform::sha256_hex(text); });
        } catch (std::system_error const&) {
            // No thread to be had: the digest is worked out below, after the staging.
        }
    }
    staged = stage_large_text(target, text, fs);
    return digest.valid() ? digest.get() : text_digest(text);
}

// Whether the old text is the staged one: the same size and digest. A digest is worked out only for
// a text of that size, and the staged text is never read back.
bool holds_staged(std::string const& previous, StagedText const& staged)
{
    return previous.size() == staged.size && platform::sha256_hex(previous) == staged.digest;
}

// An exception on the way leaves the journal to the next recovery (`Journal`), which needs the staged
// texts it names: they are let go, not removed.
struct StagedKeptOnException {
    std::vector<std::optional<platform::StagedFile>>& staged;
    int const exceptions = std::uncaught_exceptions();

    ~StagedKeptOnException()
    {
        if (std::uncaught_exceptions() <= exceptions)
            return;
        for (auto& file : staged) {
            if (file)
                file->abandon();
        }
    }
};

} // namespace

Result<FileSnapshot> snapshot_file(fs::path const& path, platform::FileSystem& fs)
{
    // One look at the path: what it finds is a file that is not a link (the link's target is its
    // canonical regular file), so the read need not look again.
    LUMETRA_TRY(target, find_symlink_target(path, fs));
    if (!target->exists)
        return FileSnapshot { std::move(target->path), std::nullopt };
    LUMETRA_TRY(previous, read_found_text_file(target->path, fs));
    return FileSnapshot { std::move(target->path), std::move(*previous) };
}

Result<std::vector<ConfigWriteResult>> write_file_transaction(std::vector<FileWrite> entries, platform::FileSystem& fs)
{
    // A transaction that a dead process left half done is finished first, so this one starts from
    // files that are all new. Whatever could not be finished stays as it is and is said on standard
    // error; it is no reason to refuse this change.
    recover_interrupted_transactions(fs);

    LUMETRA_TRY(prepared, prepare(entries, fs));

    // The backup rule is decided once, here, and kept in the journal, so that a recovery that
    // finishes this change decides it the same way.
    std::vector<JournalEntry> journal_entries;
    std::vector<BackupRule> backup_rules;
    // The digest of each new text, worked out once for the journal and the record of own outputs.
    std::vector<OwnOutput> outputs;
    outputs.reserve(entries.size());
    std::vector<std::optional<platform::StagedFile>> staged(entries.size());
    StagedKeptOnException const keep_staged { staged };
    std::vector<char> unchanged_entries(entries.size(), 0);
    for (std::size_t index = 0; index < entries.size(); ++index) {
        Prepared& entry = (*prepared)[index];
        FileSnapshot const& target = entry.target;
        std::string const& text = entries[index].text;
        // What the writer saw in the old text holds only for the text it read.
        BackupRule rule = entries[index].backup_rule;
        if (!entry.found_by_writer)
            rule.seen.reset();
        // A file that already holds its new text is left as it is, by this change and by any
        // recovery of it: it has no backup to decide, and the journal need not carry it (a catalog
        // that did not change is most of what it would hold).
        std::optional<StagedText> pieces;
        if (entries[index].staged)
            pieces = std::exchange(*entries[index].staged, std::nullopt);
        bool const unchanged
            = target.previous && (pieces ? holds_staged(*target.previous, *pieces) : *target.previous == text);
        unchanged_entries[index] = unchanged;
        if (pieces && unchanged)
            pieces.reset(); // Not needed: the file stays as it is.
        bool stays = false;
        if (!unchanged && target.previous) {
            std::optional<std::string> unreadable;
            auto const backup_text = [&]() -> std::optional<std::string> {
                if (auto read = read_backup(entry, fs); !read) {
                    unreadable = read.error();
                    return std::nullopt;
                }
                return entry.backup.previous;
            };
            stays = backup_stays(target.path, *target.previous, rule, entry.backup_exists, backup_text, fs);
            if (unreadable)
                return fail(std::move(*unreadable));
            // Replaced below, so its text is what a rollback puts back.
            if (!stays)
                LUMETRA_TRY_STEP(read_backup(entry, fs));
        }
        backup_rules.push_back(decided_backup_rule(stays));
        if (unchanged)
            continue;
        std::string digest;
        if (pieces) {
            staged[index] = std::move(pieces->file);
            digest = std::move(pieces->digest);
            pieces.reset();
        } else {
            digest = stage_and_digest(target.path, text, fs, staged[index]);
        }
        outputs.push_back(OwnOutput { target.path, std::move(digest) });
        journal_entries.push_back(JournalEntry { target.path,
            target.previous ? std::optional<std::string_view>(*target.previous) : std::nullopt, text, stays,
            staged[index] ? std::optional<fs::path>(staged[index]->temporary()) : std::nullopt,
            outputs.back().digest });
    }
    auto const own_writes_before = snapshot_own_writes(fs);
    Journal journal(journal_entries, fs);
    // Once for the whole change, before its first rename, as a single write would note its own: a
    // process killed after any rename still knows that file as its own. A file the change then
    // leaves with its old text (rolled back below, or changed by the user before a recovery) holds
    // none of these digests, so an entry too many only names a text no file has.
    remember_own_outputs(outputs, fs);

    std::vector<ConfigWriteResult> results;
    results.reserve(entries.size());
    std::vector<WriteProgress> progress(entries.size());
    for (std::size_t index = 0; index < entries.size(); ++index) {
        FileSnapshot const& target = (*prepared)[index].target;
        auto written = write_with_backup(target.path, entries[index].text, backup_rules[index], fs, progress[index],
            staged[index] ? &*staged[index] : nullptr,
            FoundFile { target.path, target.previous, unchanged_entries[index] != 0 }, OwnOutputNote::ByTheCaller);
        if (written) {
            results.push_back(std::move(*written));
            continue;
        }
        std::vector<std::string> const rollback_errors = roll_back(*prepared, progress, index, fs);
        // The change failed for good: nothing is to be finished later, and the record of our own
        // outputs goes back to what it said of these files before.
        journal.finish();
        restore_own_writes(own_writes_before, fs);
        if (rollback_errors.empty())
            return fail(written.error());
        return fail(fmt::format("{}; rollback incomplete: {}", written.error(), fmt::join(rollback_errors, "; ")));
    }
    journal.finish();
    return results;
}

} // namespace lumetra::config

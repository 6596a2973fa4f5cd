#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/setup_result.hpp"
#include "config/text_file.hpp"
#include "platform/fs.hpp"
#include "result.hpp"

// How one tool configuration file is replaced: a symbolic link is followed to its regular file, new
// content lands only through a complete, synced temporary file and a rename, the old content is kept
// in a backup beside the file, and an unchanged file is left alone (only its bits become 0600).
// Several files as one change are `write_file_transaction`'s (config/file_transaction.hpp).
//
// Error texts are Korean with the path first; they go to standard error, never to the page. Every
// operation takes the file system to use; by default the one `platform::file_system()` returns, so
// a test can install a failing one for a whole writer.
namespace lumetra::config {

// ".{name}.lumetra-{pid}-{nanoseconds}-{attempt}.tmp" beside the target; the name is "config" when
// the target has none or it is not UTF-8.
[[nodiscard]] std::filesystem::path temporary_path(
    std::filesystem::path const& target, std::uint32_t pid, std::string_view nanoseconds, int attempt);

// Replaces the file by `bytes` through an exclusive 0600 temporary file in the same folder, locked
// by this process, written whole, synced and renamed. Does not follow a link at `path` and does not
// create folders. Refuses a pipe, socket, device or folder at the path (or behind a link there), and
// first removes the temporary files of this name whose writer is gone. With `keep`, the renamed file
// stays locked in the caller's hands.
[[nodiscard]] Result<void> atomic_write(std::filesystem::path const& path, std::string_view bytes,
    platform::FileSystem& fs = platform::file_system(), platform::FileLock* keep = nullptr);

// The first half of `atomic_write`, with its checks and its texts: the bytes complete and synced
// beside the file under a temporary name, locked by this process, not renamed yet.
[[nodiscard]] Result<platform::StagedFile> stage_write(
    std::filesystem::path const& path, std::string_view bytes, platform::FileSystem& fs = platform::file_system());

// A new text staged as `stage_write` stages it, with what the change needs to know of it without
// the text itself: its size and its digest (SHA-256, lower-case hexadecimal).
struct StagedText {
    platform::StagedFile file;
    std::uint64_t size = 0;
    std::string digest;
};

// `stage_write` for a text that comes a piece at a time, so that no copy of the whole exists: the
// same checks and the same texts, the digest taken as the pieces pass. Dropped before `finish`, the
// temporary file is removed.
class StagingWrite {
public:
    [[nodiscard]] static Result<StagingWrite> open(
        std::filesystem::path const& path, platform::FileSystem& fs = platform::file_system());

    StagingWrite(StagingWrite&&) noexcept;
    StagingWrite& operator=(StagingWrite&&) noexcept;
    ~StagingWrite();

    // The piece is written and digested beside the caller, which meanwhile makes the next one in
    // another buffer: its bytes must stay as they are until the next `write` or `finish`. A write
    // that fails is said by the call after it.
    [[nodiscard]] Result<void> write(std::string_view piece);
    // Syncs the staged file.
    [[nodiscard]] Result<StagedText> finish() &&;

private:
    struct State;
    explicit StagingWrite(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// The second half: the staged file replaces the file at `path`, with the text of `atomic_write` on
// failure (the temporary file is then removed).
[[nodiscard]] Result<void> put_staged_in_place(
    std::filesystem::path const& path, platform::StagedFile& staged, platform::FileLock* keep = nullptr);

// What a writer sees of its own entries (its provider, its key) in a file's text.
enum class OwnEntries {
    None,
    // Entries of the kind it writes, which a user may have written the same way.
    Some,
    // Entries only this application writes. The writer keeps everything else of the file, so a
    // backup would add nothing of the user's but one more copy of the key.
    Certain,
};

// A text's values as a writer reads them, and whether they are all the text holds: comments are
// not among the values, and a text with comments is the user's whatever its values say.
struct TextValues {
    nlohmann::json values;
    bool complete = false;
};

// How a writer's look at its file decides the backup. `decided` is a rule an earlier run settled (a
// change a journal finishes): the backup stays or not, whatever the texts.
struct BackupRule {
    OwnEntries (*own_entries)(std::string_view text) = nullptr;
    // Nothing for a text the writer cannot read.
    std::optional<TextValues> (*values)(std::string_view text) = nullptr;
    std::optional<bool> decided;
    // What `own_entries` says of the file's old text, where the writer has read that text already
    // and looked at it in the form it parsed: given only with the snapshot it was read from
    // (`FileWrite::found`), so that the old text is the one the answer is about.
    std::optional<OwnEntries> seen = std::nullopt;
};

// Whether the backup of `target` stays as it is when the file's text `old` is replaced. While the
// file still holds this application's entries, the backup (when there is one) is the user's text
// from before them, and replacing it would lose that for good. Where there is no backup, one is made
// unless the text is certainly ours: our exact output by the record of our own outputs, or entries
// only we write (what else the file holds stays in it). A text without our entries replaces the
// backup only when it holds a value the backup does not: what a reset left of the backup's text
// (every value of it also in the backup) is ours too, and the backup stays the user's original.
// Where the record has nothing to say (missing, damaged, or the tool rewrote its file since) the
// writer's look at the texts decides. `read_backup` gives the backup's text, nothing when it cannot
// be read; it is called only when there is a backup and its text is needed.
[[nodiscard]] bool backup_stays(std::filesystem::path const& target, std::string_view old, BackupRule const& rule,
    bool backup_exists, std::function<std::optional<std::string>()> const& read_backup, platform::FileSystem& fs);

// The rule once `backup_stays` has decided it, for a write that must decide the same way later.
[[nodiscard]] BackupRule decided_backup_rule(bool stays);

// What one write has changed so far, so that a rollback puts back only that.
struct WriteProgress {
    bool backup_written = false;
    bool target_written = false;
};

// The span of one command that holds the settings lock, on the thread that runs it. Nothing but
// that command writes the tool files and the application's records meanwhile, so what their
// housekeeping finds stays found for the whole span: the changes that killed processes left half
// done are finished once, when it begins (the transactions inside it skip theirs), and the leftover
// temporary files of one name in one folder are looked for once, not before every write, in a
// listing of that folder taken once (`platform::LeftoverSweepSpan`); the settings folder's is the
// one the recovery takes to find the journals. Spans on one thread nest.
class SettingsLockHold {
public:
    explicit SettingsLockHold(platform::FileSystem& fs = platform::file_system());
    ~SettingsLockHold();
    SettingsLockHold(SettingsLockHold const&) = delete;
    SettingsLockHold& operator=(SettingsLockHold const&) = delete;

    // Whether the calling thread is inside one.
    [[nodiscard]] static bool active();
    // The number of the calling thread's outermost span, new for every span of every thread; 0
    // outside one. Something a span found may be kept for as long as this number stays.
    [[nodiscard]] static std::uint64_t span();

private:
    // Begun once the recovery is done, like the span itself, with the recovery's listing of the
    // settings folder.
    std::optional<platform::LeftoverSweepSpan> m_sweeps;
};

// The file as a caller found it under the settings lock, its link resolved: what a write that
// follows takes as the old text instead of reading it again. A configuration file or a catalog may
// be many megabytes.
struct FoundFile {
    std::filesystem::path const& path;
    std::optional<std::string> const& previous;
    // Whether `previous` is the new text, where the caller has decided it: a text staged a piece at
    // a time is not at hand to compare.
    std::optional<bool> unchanged = std::nullopt;
};

// Whether a write notes its text in the record of our own outputs itself, or its caller did for
// the whole change before the first write of it (`remember_own_outputs`).
enum class OwnOutputNote { ByTheWrite, ByTheCaller };

// The safe write of one file: resolve, create the parent folders, skip an unchanged file (bits
// become 0600), keep the old text in the backup unless it stays (`backup_stays`), note the text as
// our own output, then replace. With `staged` (the text already staged beside the resolved file),
// that file is put in place instead of writing the text again; an unchanged file leaves it to its
// owner to discard. With `found`, the file is the one found there and its old text that one's.
[[nodiscard]] Result<ConfigWriteResult> write_with_backup(std::filesystem::path const& path, std::string_view text,
    BackupRule const& rule, platform::FileSystem& fs, WriteProgress& progress, platform::StagedFile* staged = nullptr,
    std::optional<FoundFile> found = std::nullopt, OwnOutputNote note = OwnOutputNote::ByTheWrite);
[[nodiscard]] Result<ConfigWriteResult> write_with_backup(std::filesystem::path const& path, std::string_view text,
    BackupRule const& rule = {}, platform::FileSystem& fs = platform::file_system());
[[nodiscard]] Result<ConfigWriteResult> write_with_backup(
    std::filesystem::path const& path, std::string_view text, platform::FileSystem& fs);

} // namespace lumetra::config

// Most callers of the safe write also write several files as one change.
#include "config/file_transaction.hpp" // IWYU pragma: export

#include "config/journal.hpp"

#include <chrono>
#include <mutex>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "config/own_writes.hpp"
#include "config/private_record.hpp"
#include "config/safe_write.hpp"
#include "config/tool_writer.hpp"
#include "formats/strict_json.hpp"
#include "platform/error_line.hpp"
#include "platform/sha256.hpp"

namespace lumetra::config {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view JOURNAL_PREFIX = "transaction-";
constexpr std::string_view JOURNAL_SUFFIX = ".json";
// The new texts of a few tool files; a Codex catalog is the largest of them.
constexpr RecordShape SHAPE {
    .name = "Lumetra change journal",
    .version = 1,
    .max_bytes = 128 * 1024 * 1024,
    .entries = "entries",
    .max_entries = JOURNAL_MAX_ENTRIES,
};

std::optional<fs::path> journal_folder()
{
    auto const record = own_writes_path();
    if (!record)
        return std::nullopt;
    return record->parent_path();
}

std::string digest_of(std::optional<std::string> const& text)
{
    return text ? platform::sha256_hex(*text) : std::string();
}

bool all_digits(std::string_view text)
{
    return !text.empty() && text.size() <= 20 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "transaction-{pid}-{nanoseconds}.json", and "transaction-{pid}.json" as earlier versions named it.
bool is_journal_name(std::string_view name)
{
    if (!name.starts_with(JOURNAL_PREFIX) || !name.ends_with(JOURNAL_SUFFIX))
        return false;
    std::string_view const middle
        = name.substr(JOURNAL_PREFIX.size(), name.size() - JOURNAL_PREFIX.size() - JOURNAL_SUFFIX.size());
    auto const dash = middle.find('-');
    if (dash == std::string_view::npos)
        return all_digits(middle);
    return all_digits(middle.substr(0, dash)) && all_digits(middle.substr(dash + 1));
}

// The temporary files of a journal's own write: ".{journal name}.lumetra-".
std::optional<std::string> journal_temporary_prefix(std::string_view name)
{
    constexpr std::string_view MARK = ".lumetra-";
    auto const mark = name.find(MARK);
    if (!name.starts_with('.') || mark == std::string_view::npos || !is_journal_name(name.substr(1, mark - 1)))
        return std::nullopt;
    return std::string(name.substr(0, mark + MARK.size()));
}

// One entry as the journal holds it: the old text only as its digest (empty: no file), the new text
// itself or, staged, its digest and where it waits.
struct RecordedEntry {
    fs::path path;
    std::string previous_digest;
    std::optional<std::string> text;
    std::optional<fs::path> staged;
    std::string digest;
    bool backup_stays = false;
};

json const* string_field(json const& item, char const* name)
{
    auto const found = item.find(name);
    return found != item.end() && found->is_string() ? &*found : nullptr;
}

// Nothing when a field is missing or of another kind, or the new text is given both ways or neither.
std::optional<RecordedEntry> read_entry(json const& item)
{
    if (!item.is_object())
        return std::nullopt;
    json const* const path = string_field(item, "path");
    json const* const previous = string_field(item, "previous");
    json const* const text = string_field(item, "text");
    json const* const staged = string_field(item, "staged");
    json const* const digest = string_field(item, "digest");
    auto const stays = item.find("backup_stays");
    bool const inline_text = text != nullptr && !item.contains("staged") && !item.contains("digest");
    bool const staged_text = staged != nullptr && digest != nullptr && !item.contains("text");
    if (path == nullptr || previous == nullptr || (!inline_text && !staged_text)
        || (stays != item.end() && !stays->is_boolean()))
        return std::nullopt;
    RecordedEntry entry { fs::path(path->get<std::string>()), previous->get<std::string>(), std::nullopt, std::nullopt,
        std::string(), stays != item.end() && stays->get<bool>() };
    if (inline_text) {
        entry.text = text->get<std::string>();
    } else {
        entry.staged = fs::path(staged->get<std::string>());
        entry.digest = digest->get<std::string>();
    }
    return entry;
}

// A staged text lies beside its file under one of that file's temporary names, and nowhere else: a
// journal must not make a recovery copy some other file into a tool file.
bool staged_beside(RecordedEntry const& entry)
{
    if (!entry.staged)
        return true;
    auto const folder = parent_folder(entry.path);
    return folder && same_path(entry.staged->parent_path(), *folder)
        && platform::temporary_file_pid(
            entry.staged->filename().native(), fmt::format(".{}.lumetra-", temporary_base_name(entry.path)));
}

// The tool files this application journals for the current home and environment, as named and as
// their links resolve; a journal may name nothing else.
class ToolFiles {
public:
    explicit ToolFiles(platform::FileSystem& fs)
    {
        for (auto const& path : journaled_tool_files()) {
            m_paths.push_back(path);
            if (auto resolved = resolve_symlink_target(path, fs))
                m_paths.push_back(std::move(*resolved));
        }
    }

    [[nodiscard]] bool contains(fs::path const& path) const
    {
        if (!path.is_absolute())
            return false;
        for (auto const& known : m_paths) {
            if (same_path(known, path))
                return true;
        }
        return false;
    }

private:
    std::vector<fs::path> m_paths;
};

// The staged new text of an entry, while its dead writer's lock on it is now this recovery's. Said
// in English like the journal's other lines.
struct StagedText {
    platform::OwnedFile owned;
    std::string text;
};

Result<StagedText> read_staged(RecordedEntry const& entry, platform::FileSystem& fs)
{
    std::string const where = display_path(*entry.staged);
    auto found = platform::try_lock_owned_file(fs, *entry.staged);
    if (!found)
        return fail(fmt::format(
            "the new text of {} in {} cannot be read: {}", display_path(entry.path), where, found.error().text()));
    switch (found->state) {
    case platform::OwnerState::Gone:
        return fail(fmt::format("the new text of {} in {} is gone", display_path(entry.path), where));
    case platform::OwnerState::Held:
        return fail(fmt::format("the new text of {} in {} is still being written", display_path(entry.path), where));
    case platform::OwnerState::NotRegular:
        return fail(fmt::format("the new text of {} in {} is not a regular file", display_path(entry.path), where));
    case platform::OwnerState::Free:
        break;
    }
    auto text = fs.read_all(found->lock.fd());
    if (!text)
        return fail(fmt::format(
            "the new text of {} in {} cannot be read: {}", display_path(entry.path), where, text.error().text()));
    if (platform::sha256_hex(*text) != entry.digest)
        return fail(
            fmt::format("the new text of {} in {} is not the one the change wrote", display_path(entry.path), where));
    return StagedText { std::move(*found), std::move(*text) };
}

// Gives one entry its new text when its file is still as the change found it (or already new).
Result<void> finish_entry(RecordedEntry const& entry, platform::FileSystem& fs)
{
    LUMETRA_TRY(exists, path_metadata(entry.path, fs));
    std::optional<std::string> current;
    if (*exists) {
        auto read = read_text_file(entry.path, fs);
        if (!read)
            return {}; // Not a file of ours to finish any more (a pipe, a folder, unreadable).
        current = std::move(*read);
    }
    bool const still_old = digest_of(current) == entry.previous_digest;
    bool const already_new
        = current && (entry.text ? *current == *entry.text : platform::sha256_hex(*current) == entry.digest);
    if (!still_old || already_new)
        return {}; // Changed by someone else since: theirs now. Or nothing is left to do.
    if (entry.text) {
        LUMETRA_TRY_STEP(write_with_backup(entry.path, *entry.text, decided_backup_rule(entry.backup_stays), fs));
        return {};
    }
    // Held while the file is written, so that the write's own housekeeping leaves it alone.
    LUMETRA_TRY(staged, read_staged(entry, fs));
    LUMETRA_TRY_STEP(write_with_backup(entry.path, staged->text, decided_backup_rule(entry.backup_stays), fs));
    return {};
}

// A staged text whose entry is done with, whatever became of it: its writer is dead, and a
// recovery that holds its lock takes it away.
void remove_staged(RecordedEntry const& entry, platform::FileSystem& fs)
{
    if (!entry.staged)
        return;
    auto found = platform::try_lock_owned_file(fs, *entry.staged);
    if (found && found->state == platform::OwnerState::Free)
        (void)fs.remove(*entry.staged);
}

// Said once: the journal goes, so that the next command does not say it again.
void set_aside(fs::path const& path, platform::FileType type, std::string_view why, platform::FileSystem& fs)
{
    if (type != platform::FileType::Directory) {
        auto const removed = fs.remove(path);
        platform::write_error_line("interrupted change record {} {}; {}", display_path(path), why,
            removed ? "removed" : fmt::format("could not be removed: {}", removed.error().text()));
        return;
    }
    // A folder may hold anything; it is only moved off the journal's name.
    fs::path const aside = fmt::format("{}.set-aside-{}", path.native(),
        std::chrono::duration_cast<std::chrono::nanoseconds>(fs.now().time_since_epoch()).count());
    auto const moved = fs.rename(path, aside);
    platform::write_error_line("interrupted change record {} {}; {}", display_path(path), why,
        moved ? fmt::format("moved to {}", display_path(aside))
              : fmt::format("could not be moved: {}", moved.error().text()));
}

void finish_journal(fs::path const& path, ToolFiles const& tool_files, platform::FileSystem& fs)
{
    auto found = platform::try_lock_owned_file(fs, path);
    if (!found) {
        set_aside(path, platform::FileType::Regular, fmt::format("cannot be read: {}", found.error().text()), fs);
        return;
    }
    switch (found->state) {
    case platform::OwnerState::Gone:
    case platform::OwnerState::Held:
        return; // Its owner still runs, or another process finished it meanwhile.
    case platform::OwnerState::NotRegular: {
        auto const status = fs.symlink_status(path);
        set_aside(path, status ? status->type : platform::FileType::Other, "is not a regular file", fs);
        return;
    }
    case platform::OwnerState::Free:
        break;
    }
    // From here the journal is this process's: removed before its lock goes, like its owner's.
    auto record = read_private_record_from(found->lock.fd(), SHAPE, fs);
    if (!record) {
        set_aside(path, platform::FileType::Regular, fmt::format("is not a change journal ({})", record.error()), fs);
        return;
    }
    std::vector<RecordedEntry> entries;
    for (auto const& item : record->at("entries")) {
        auto entry = read_entry(item);
        if (!entry) {
            set_aside(path, platform::FileType::Regular, "is not a change journal (an entry lacks a field)", fs);
            return;
        }
        if (!staged_beside(*entry)) {
            set_aside(path, platform::FileType::Regular,
                "is not a change journal (a new text is not staged beside its file)", fs);
            return;
        }
        entries.push_back(std::move(*entry));
    }
    std::vector<std::string> errors;
    for (auto const& entry : entries) {
        if (!tool_files.contains(entry.path)) {
            platform::write_error_line("interrupted change record {} names {}, which is not a tool file this "
                                       "application writes; that entry is left alone",
                display_path(path), display_path(entry.path));
            continue;
        }
        if (auto finished = finish_entry(entry, fs); !finished)
            errors.push_back(finished.error());
        remove_staged(entry, fs);
    }
    // One attempt only: a file that cannot be written now must not stop every later change.
    (void)fs.remove(path);
    if (!errors.empty())
        platform::write_error_line(
            "interrupted change could not be finished: {} 복구 실패: {}", display_path(path), fmt::join(errors, "; "));
}

} // namespace

std::optional<std::string> journal_text(std::vector<JournalEntry> const& entries)
{
    // The layout nlohmann's two-space print gives the record, without building it as a value: the
    // new texts are what a journal mostly holds, and copying them into one would double them.
    std::size_t room = 64;
    for (auto const& entry : entries) {
        room += 256 + strict_json::quoted_size(entry.path.native());
        if (entry.staged)
            room += strict_json::quoted_size(entry.staged->native());
        else
            room += strict_json::quoted_size(entry.text);
    }
    std::string out;
    out.reserve(room);
    out += fmt::format("{{\n  \"version\": {},\n  \"entries\": [", SHAPE.version);
    for (std::size_t index = 0; index < entries.size(); ++index) {
        auto const& entry = entries[index];
        out += index == 0 ? "\n    {\n      \"path\": " : ",\n    {\n      \"path\": ";
        if (!strict_json::append_quoted(out, entry.path.native()))
            return std::nullopt;
        out += ",\n      \"previous\": \"";
        out += entry.previous ? text_digest(*entry.previous) : std::string();
        if (entry.staged) {
            out += "\",\n      \"staged\": ";
            if (!strict_json::append_quoted(out, entry.staged->native()))
                return std::nullopt;
            out += ",\n      \"digest\": \"";
            out += entry.text_digest.empty() ? text_digest(entry.text) : std::string(entry.text_digest);
            out += '"';
        } else {
            out += "\",\n      \"text\": ";
            if (!strict_json::append_quoted(out, entry.text))
                return std::nullopt;
        }
        out += entry.backup_stays ? ",\n      \"backup_stays\": true\n    }"
                                  : ",\n      \"backup_stays\": false\n    }";
    }
    out += entries.empty() ? "]\n}" : "\n  ]\n}";
    return out;
}

Journal::Journal(std::vector<JournalEntry> const& entries, platform::FileSystem& fs)
    : m_fs(&fs)
{
    auto const folder = journal_folder();
    if (!folder)
        return;
    auto const text = journal_text(entries);
    if (!text)
        return;
    // The time keeps two launches with the same process id (a sandbox) apart.
    auto const nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(fs.now().time_since_epoch()).count();
    fs::path const path
        = *folder / fmt::format("{}{}-{}{}", JOURNAL_PREFIX, fs.process_id(), nanoseconds, JOURNAL_SUFFIX);
    if (auto created = fs.create_directories(*folder); !created)
        return;
    if (atomic_write(path, *text, fs, &m_lock))
        m_path = path;
}

void Journal::finish()
{
    if (m_path)
        (void)m_fs->remove(*m_path);
    m_path.reset();
    m_lock = platform::FileLock();
}

void recover_interrupted_transactions(platform::FileSystem& fs, FolderListing* listing)
{
    // Done when the span under the settings lock began; nothing has been interrupted since.
    if (SettingsLockHold::active())
        return;
    // The recovery may be asked for by both an apply's frame and its transaction, on two threads.
    static std::mutex mutex;
    std::lock_guard const held(mutex);
    auto const folder = journal_folder();
    if (!folder)
        return;
    std::vector<fs::path> journals;
    std::vector<std::string> temporary_prefixes;
    std::vector<std::string> names = platform::folder_entry_names(*folder);
    for (auto const& name : names) {
        if (is_journal_name(name))
            journals.push_back(*folder / name);
        // A journal of a process killed while writing it is only its temporary file.
        else if (auto prefix = journal_temporary_prefix(name))
            temporary_prefixes.push_back(std::move(*prefix));
    }
    for (auto const& prefix : temporary_prefixes)
        platform::remove_leftover_temporaries(*folder, prefix);
    // What the sweeps removed is gone from the folder; a name the listing still holds and that is gone
    // by the time someone looks at it is passed over there.
    if (listing != nullptr)
        *listing = FolderListing { true, *folder, std::move(names) };
    if (journals.empty())
        return;
    ToolFiles const tool_files(fs);
    for (auto const& path : journals)
        finish_journal(path, tool_files, fs);
}

} // namespace lumetra::config

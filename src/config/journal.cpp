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
#include "formats/unicode.hpp"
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

// One entry as the journal holds it: the old text only as its digest (empty: no file).
struct RecordedEntry {
    fs::path path;
    std::string previous_digest;
    std::string text;
    bool backup_stays = false;
};

// Nothing when a field is missing or of another kind.
std::optional<RecordedEntry> read_entry(json const& item)
{
    if (!item.is_object())
        return std::nullopt;
    auto const path = item.find("path");
    auto const previous = item.find("previous");
    auto const text = item.find("text");
    auto const stays = item.find("backup_stays");
    if (path == item.end() || !path->is_string() || previous == item.end() || !previous->is_string()
        || text == item.end() || !text->is_string() || (stays != item.end() && !stays->is_boolean()))
        return std::nullopt;
    return RecordedEntry { fs::path(path->get<std::string>()), previous->get<std::string>(), text->get<std::string>(),
        stays != item.end() && stays->get<bool>() };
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
    bool const already_new = current && *current == entry.text;
    if (!still_old && !already_new)
        return {}; // Changed by someone else since: theirs now.
    LUMETRA_TRY_STEP(write_with_backup(entry.path, entry.text, decided_backup_rule(entry.backup_stays), fs));
    return {};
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
    }
    // One attempt only: a file that cannot be written now must not stop every later change.
    (void)fs.remove(path);
    if (!errors.empty())
        platform::write_error_line(
            "interrupted change could not be finished: {} 복구 실패: {}", display_path(path), fmt::join(errors, "; "));
}

} // namespace

Journal::Journal(std::vector<JournalEntry> const& entries, platform::FileSystem& fs)
    : m_fs(&fs)
{
    auto const folder = journal_folder();
    if (!folder)
        return;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto const& entry : entries) {
        // The record is JSON text; a path that is not UTF-8 cannot be named in it.
        if (!unicode::is_valid_utf8(entry.path.native()))
            return;
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["path"] = entry.path.native();
        item["previous"] = digest_of(entry.previous);
        item["text"] = entry.text;
        item["backup_stays"] = entry.backup_stays;
        list.push_back(std::move(item));
    }
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["version"] = SHAPE.version;
    record["entries"] = std::move(list);
    // The time keeps two launches with the same process id (a sandbox) apart.
    auto const nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(fs.now().time_since_epoch()).count();
    fs::path const path
        = *folder / fmt::format("{}{}-{}{}", JOURNAL_PREFIX, fs.process_id(), nanoseconds, JOURNAL_SUFFIX);
    if (write_private_record(path, record, fs, &m_lock))
        m_path = path;
}

void Journal::finish()
{
    if (m_path)
        (void)m_fs->remove(*m_path);
    m_path.reset();
    m_lock = platform::FileLock();
}

void recover_interrupted_transactions(platform::FileSystem& fs)
{
    // The recovery may be asked for by both an apply's frame and its transaction, on two threads.
    static std::mutex mutex;
    std::lock_guard const held(mutex);
    auto const folder = journal_folder();
    if (!folder)
        return;
    std::vector<fs::path> journals;
    std::vector<std::string> temporary_prefixes;
    std::error_code error;
    for (fs::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
        std::string const name = it->path().filename().native();
        if (is_journal_name(name))
            journals.push_back(it->path());
        // A journal of a process killed while writing it is only its temporary file.
        else if (auto prefix = journal_temporary_prefix(name))
            temporary_prefixes.push_back(std::move(*prefix));
    }
    for (auto const& prefix : temporary_prefixes)
        platform::remove_leftover_temporaries(*folder, prefix);
    if (journals.empty())
        return;
    ToolFiles const tool_files(fs);
    for (auto const& path : journals)
        finish_journal(path, tool_files, fs);
}

} // namespace lumetra::config

#include "config/safe_write.hpp"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "config/own_writes.hpp"
#include "formats/strict_json.hpp"
#include "platform/error_line.hpp"
#include "platform/sha256.hpp"

namespace lumetra::config {

namespace {

namespace fs = std::filesystem;

constexpr mode_t PRIVATE_FILE_MODE = 0600;
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;
constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";

// Length of the well-formed UTF-8 sequence at `at`, or the negated length of its maximal ill-formed
// prefix (at least one byte), so that a lossy conversion replaces each broken sequence once.
int measure_sequence(std::string_view bytes, std::size_t at)
{
    auto const lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80)
        return 1;
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // Overlong forms.
        if (lead == 0xED)
            high = 0x9F; // Surrogates.
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F; // Beyond U+10FFFF.
    } else {
        return -1;
    }
    for (int index = 1; index < length; ++index) {
        if (at + index >= bytes.size())
            return -index;
        auto const next = static_cast<unsigned char>(bytes[at + index]);
        if (next < low || next > high)
            return -index;
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

bool is_valid_utf8(std::string_view bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        int const length = measure_sequence(bytes, at);
        if (length < 0)
            return false;
        at += static_cast<std::size_t>(length);
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        int const length = measure_sequence(bytes, at);
        if (length > 0) {
            text.append(bytes.substr(at, static_cast<std::size_t>(length)));
            at += static_cast<std::size_t>(length);
        } else {
            text.append("\xEF\xBF\xBD");
            at += static_cast<std::size_t>(-length);
        }
    }
    return text;
}

// Trailing separators name the same file ("a/b/" is "a/b"); the root stays the root.
std::string without_trailing_separators(fs::path const& path)
{
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The folder that holds the path; the empty path (the current folder) for a bare name, nothing for
// the root or the empty path.
std::optional<fs::path> parent_folder(fs::path const& path)
{
    std::string const text = without_trailing_separators(path);
    if (text.empty() || text.find_first_not_of('/') == std::string::npos)
        return std::nullopt;
    auto const slash = text.rfind('/');
    if (slash == std::string::npos)
        return fs::path();
    auto const end = text.find_last_not_of('/', slash);
    if (end == std::string::npos)
        return fs::path("/");
    return fs::path(text.substr(0, end + 1));
}

std::optional<std::string> file_name(fs::path const& path)
{
    std::string const text = without_trailing_separators(path);
    auto const slash = text.rfind('/');
    std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    return name;
}

// Components as paths compare them: repeated separators and inner "." do not count.
std::vector<std::string> comparable_components(fs::path const& path)
{
    std::string const& text = path.native();
    std::vector<std::string> components;
    if (text.starts_with('/'))
        components.emplace_back("/");
    // A leading "." stays: "./a" is a different path from "a" to the platform's path type.
    bool const leading_dot = text == "." || text.starts_with("./");
    if (leading_dot)
        components.emplace_back(".");
    std::size_t at = leading_dot ? 1 : 0;
    while (at < text.size()) {
        auto slash = text.find('/', at);
        if (slash == std::string::npos)
            slash = text.size();
        std::string part = text.substr(at, slash - at);
        if (!part.empty() && part != ".")
            components.push_back(std::move(part));
        at = slash + 1;
    }
    return components;
}

Result<std::string> wall_clock_nanoseconds(fs::path const& path, platform::FileSystem& fs)
{
    auto const since_epoch = fs.now().time_since_epoch();
    if (since_epoch.count() < 0)
        return fail(fmt::format(
            "{} 임시 파일 시간 생성 실패: {}", display_path(path), "system clock is set before the Unix epoch"));
    auto const nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return fmt::format("{}", nanoseconds);
}

Result<std::string> read_utf8_file(fs::path const& path, platform::FileSystem& fs)
{
    auto content = platform::read_file(fs, path);
    if (!content)
        return fail(fmt::format("{} 읽기 실패: {}", display_path(path), content.error().text()));
    if (!is_valid_utf8(*content))
        return fail(fmt::format("{} 읽기 실패: {}", display_path(path), NOT_UTF8));
    return std::move(*content);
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

// A pipe, socket, device or folder where a file is to be replaced is not the user's configuration
// to overwrite; a link there is replaced like a file unless it leads to such a thing.
Result<void> refuse_special_file(fs::path const& path)
{
    if (!platform::special_file_at(path))
        return {};
    return fail(fmt::format("{} 안전한 쓰기 실패: {}", display_path(path), platform::NOT_REGULAR_FILE));
}

void remove_leftovers_beside(fs::path const& target, std::uint32_t own_pid)
{
    auto name = file_name(target);
    if (!name || !is_valid_utf8(*name))
        name = "config";
    platform::remove_leftover_temporaries(
        parent_folder(target).value_or(fs::path()), fmt::format(".{}.lumetra-", *name), own_pid);
}

// What one write has changed so far, so that a rollback puts back only that.
struct WriteProgress {
    bool backup_written = false;
    bool target_written = false;
};

Result<ConfigWriteResult> write_tracked(
    fs::path const& path, std::string_view text, platform::FileSystem& fs, WriteProgress& progress)
{
    LUMETRA_TRY(resolved, resolve_symlink_target(path, fs));
    fs::path const target = std::move(*resolved);

    if (auto const parent = parent_folder(target); parent && !parent->empty()) {
        auto created = fs.create_directories(*parent);
        if (!created)
            return fail(fmt::format("{} 생성 실패: {}", display_path(*parent), created.error().text()));
    }
    // Also when nothing is written: a killed run's leftovers (one may hold the whole new file with
    // its key) go as soon as the file is seen again.
    remove_leftovers_beside(target, fs.process_id());
    remove_leftovers_beside(backup_path(target), fs.process_id());

    std::optional<fs::path> backup;
    if (fs.status(target)) {
        LUMETRA_TRY(old, read_utf8_file(target, fs));
        if (*old == text) {
            LUMETRA_TRY_STEP(restrict_permissions(target, fs));
            return ConfigWriteResult { display_path(target), std::nullopt };
        }
        backup = backup_path(target);
        // While the file still holds what we wrote last, its backup holds the user's own text from
        // before; replacing it with our output would lose that text for good.
        auto const backup_exists = path_metadata(*backup, fs);
        bool const keep_backup = backup_exists && *backup_exists && holds_own_output(target, *old);
        if (!keep_backup) {
            LUMETRA_TRY_STEP(atomic_write(*backup, *old, fs));
            progress.backup_written = true;
        }
    }
    remember_own_output(target, text);
    LUMETRA_TRY_STEP(atomic_write(target, text, fs));
    progress.target_written = true;
    return ConfigWriteResult { display_path(target),
        backup ? std::optional<std::string>(display_path(*backup)) : std::nullopt };
}

// The record of a transaction in progress, in the application's own settings folder, named after
// the process. If the process dies between two renames, the next transaction (of any process) finds
// it and finishes the change: every entry whose file still holds its old text (or already the new
// one) gets the new text through the normal safe write, so the files end all new, and what the user
// changed since is left alone. It holds the new texts, as the files themselves will, and is private
// like them. When it cannot be written the transaction goes on without it.
struct JournalEntry {
    fs::path path;
    std::optional<std::string> previous;
    std::string_view text; // The transaction's own entry, which outlives the journal.
};

constexpr std::string_view JOURNAL_PREFIX = "transaction-";
constexpr std::string_view JOURNAL_SUFFIX = ".json";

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

class Journal {
public:
    explicit Journal(std::vector<JournalEntry> const& entries)
    {
        auto const folder = journal_folder();
        if (!folder)
            return;
        // Printed here rather than built as a JSON value: the value would copy every text, and
        // printing it would grow its buffer step by step; for a catalog of many megabytes that cost
        // more than writing it. The bytes are those of the value printed with two-space indentation.
        std::vector<std::string> digests;
        std::size_t size = 64;
        for (auto const& entry : entries) {
            digests.push_back(digest_of(entry.previous));
            size += 64 + strict_json::quoted_size(entry.path.native()) + digests.back().size() + 2
                + strict_json::quoted_size(entry.text);
        }
        std::string record;
        record.reserve(size);
        record += "{\n  \"version\": 1,\n  \"entries\": [";
        for (std::size_t index = 0; index < entries.size(); ++index) {
            record += index == 0 ? "\n    {\n      \"path\": " : ",\n    {\n      \"path\": ";
            // The record is JSON text; a path or text that is not UTF-8 cannot be written in it.
            if (!strict_json::append_quoted(record, entries[index].path.native()))
                return;
            record += ",\n      \"previous\": ";
            std::ignore = strict_json::append_quoted(record, digests[index]);
            record += ",\n      \"text\": ";
            if (!strict_json::append_quoted(record, entries[index].text))
                return;
            record += "\n    }";
        }
        record += entries.empty() ? "]\n}" : "\n  ]\n}";
        platform::RealFileSystem real;
        if (!real.create_directories(*folder))
            return;
        fs::path const path = *folder / fmt::format("{}{}{}", JOURNAL_PREFIX, real.process_id(), JOURNAL_SUFFIX);
        if (atomic_write(path, record, real))
            m_path = path;
    }
    Journal(Journal const&) = delete;
    Journal& operator=(Journal const&) = delete;

    void finish() const
    {
        if (m_path)
            (void)platform::RealFileSystem().remove(*m_path);
    }

private:
    std::optional<fs::path> m_path;
};

std::optional<std::uint32_t> journal_pid(std::string_view name)
{
    if (!name.starts_with(JOURNAL_PREFIX) || !name.ends_with(JOURNAL_SUFFIX))
        return std::nullopt;
    std::string_view const digits
        = name.substr(JOURNAL_PREFIX.size(), name.size() - JOURNAL_PREFIX.size() - JOURNAL_SUFFIX.size());
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t const pid = std::stoull(std::string(digits));
    if (pid > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<std::uint32_t>(pid);
}

Result<void> finish_journal(fs::path const& path)
{
    platform::RealFileSystem real;
    LUMETRA_TRY(text, read_text_file(path, real));
    auto const record = nlohmann::json::parse(*text, nullptr, false);
    auto const entries = record.is_object() ? record.find("entries") : record.end();
    if (record.is_discarded() || !record.is_object() || entries == record.end() || !entries->is_array()) {
        // Only a complete record is ever renamed into place; this one is not ours to act on.
        (void)real.remove(path);
        return {};
    }
    std::vector<std::string> errors;
    for (auto const& entry : *entries) {
        if (!entry.is_object() || !entry["path"].is_string() || !entry["previous"].is_string()
            || !entry["text"].is_string())
            continue;
        fs::path const target(entry["path"].get<std::string>());
        std::string const new_text = entry["text"].get<std::string>();
        auto exists = path_metadata(target, real);
        if (!exists) {
            errors.push_back(exists.error());
            continue;
        }
        std::optional<std::string> current;
        if (*exists) {
            auto read = read_text_file(target, real);
            if (!read)
                continue; // Not a file of ours to finish any more (a pipe, a folder, unreadable).
            current = std::move(*read);
        }
        bool const still_old = digest_of(current) == entry["previous"].get<std::string>();
        bool const already_new = current && *current == new_text;
        if (!still_old && !already_new)
            continue; // Changed by someone else since: theirs now.
        WriteProgress progress;
        if (auto written = write_tracked(target, new_text, real, progress); !written)
            errors.push_back(written.error());
    }
    // One attempt only: a file that cannot be written now must not stop every later change.
    (void)real.remove(path);
    if (!errors.empty())
        return fail(fmt::format("{} 복구 실패: {}", display_path(path), fmt::join(errors, "; ")));
    return {};
}

} // namespace

void recover_interrupted_transactions()
{
    // Two threads of this process never run transactions at once (the settings lock), but the
    // recovery may be asked for by both an apply's frame and its transaction.
    static std::mutex mutex;
    std::lock_guard const held(mutex);
    auto const folder = journal_folder();
    if (!folder)
        return;
    std::vector<fs::path> found;
    std::vector<std::string> temporary_prefixes;
    std::error_code error;
    for (fs::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
        std::string const name = it->path().filename().native();
        auto const pid = journal_pid(name);
        if (pid && !platform::process_is_running(*pid))
            found.push_back(it->path());
        // A journal of a process killed while writing it is only its temporary file.
        if (auto const own = name.find(".json.lumetra-");
            name.starts_with(".") && own != std::string::npos && journal_pid(name.substr(1, own + 5 - 1)))
            temporary_prefixes.push_back(name.substr(0, own + 14));
    }
    for (auto const& prefix : temporary_prefixes)
        platform::remove_leftover_temporaries(*folder, prefix, platform::RealFileSystem().process_id());
    for (auto const& path : found) {
        if (auto finished = finish_journal(path); !finished) {
            platform::write_error_line("interrupted change could not be finished: {}", finished.error());
        }
    }
}

std::string display_path(fs::path const& path)
{
    return lossy_utf8(path.native());
}

fs::path backup_path(fs::path const& target)
{
    std::string const text = without_trailing_separators(target);
    auto const name_start = text.rfind('/') == std::string::npos ? 0 : text.rfind('/') + 1;
    auto const dot = text.rfind('.');
    // A dot that opens the name (a dot-file) does not start an extension.
    bool const has_extension = dot != std::string::npos && dot > name_start;
    if (!has_extension)
        return fs::path(text + ".cfg.lumetra.bak");
    std::string const extension = text.substr(dot + 1);
    std::string const stem = text.substr(0, dot);
    return fs::path(fmt::format("{}.{}.lumetra.bak", stem, is_valid_utf8(extension) ? extension : "cfg"));
}

fs::path temporary_path(fs::path const& target, std::uint32_t pid, std::string_view nanoseconds, int attempt)
{
    auto name = file_name(target);
    if (!name || !is_valid_utf8(*name))
        name = "config";
    std::string const temporary = fmt::format(".{}.lumetra-{}-{}-{}.tmp", *name, pid, nanoseconds, attempt);
    return parent_folder(target).value_or(fs::path()) / temporary;
}

Result<fs::path> resolve_symlink_target(fs::path const& path, platform::FileSystem& fs)
{
    auto const own = fs.symlink_status(path);
    if (!own) {
        if (own.error().code == ENOENT)
            return path; // Written where it is named once it exists.
        return fail(fmt::format("{} 경로 정보 확인 실패: {}", display_path(path), own.error().text()));
    }
    if (own->type != platform::FileType::Symlink)
        return path;
    auto canonical = fs.canonical(path);
    if (!canonical)
        return fail(fmt::format("{} 심볼릭 링크 대상 확인 실패: {}", display_path(path), canonical.error().text()));
    auto const target = fs.status(*canonical);
    if (!target)
        return fail(fmt::format("{} 심볼릭 링크 대상 정보 확인 실패: {}", display_path(path), target.error().text()));
    if (target->type != platform::FileType::Regular)
        return fail(fmt::format(
            "{} 심볼릭 링크 대상이 일반 파일이 아닙니다: {}", display_path(path), display_path(*canonical)));
    return std::move(*canonical);
}

Result<bool> path_metadata(fs::path const& path, platform::FileSystem& fs)
{
    auto const status = fs.symlink_status(path);
    if (status)
        return true;
    if (status.error().code == ENOENT)
        return false;
    return fail(fmt::format("{} 경로 정보 확인 실패: {}", display_path(path), status.error().text()));
}

Result<std::string> read_text_file(fs::path const& path, platform::FileSystem& fs)
{
    LUMETRA_TRY(target, resolve_symlink_target(path, fs));
    if (!fs.status(*target))
        return std::string();
    return read_utf8_file(*target, fs);
}

Result<void> restrict_permissions(fs::path const& path, platform::FileSystem& fs)
{
    auto changed = fs.change_permissions(path, PRIVATE_FILE_MODE);
    if (!changed)
        return fail(fmt::format("{} 권한 제한 실패: {}", display_path(path), changed.error().text()));
    return {};
}

Result<void> atomic_write(fs::path const& path, std::string_view bytes, platform::FileSystem& fs)
{
    auto const parent = parent_folder(path);
    if (!parent)
        return fail(fmt::format("{} 상위 디렉터리를 찾을 수 없습니다", display_path(path)));
    if (auto refused = refuse_special_file(path); !refused)
        return refused;
    LUMETRA_TRY(nanoseconds, wall_clock_nanoseconds(path, fs));
    std::uint32_t const pid = fs.process_id();
    remove_leftovers_beside(path, pid);

    auto const name = [&](int attempt) { return temporary_path(path, pid, *nanoseconds, attempt); };
    // Exclusive creation is subject to the umask; the bits are set again so the result is 0600 always.
    auto replaced = platform::replace_file(fs, path, bytes, name, PRIVATE_FILE_MODE, PRIVATE_FILE_MODE);
    if (replaced)
        return {};
    switch (replaced.error().stage) {
    case platform::ReplaceStage::CreateTemporary:
        return fail(fmt::format("{} 임시 파일 생성 실패: {}", display_path(path), replaced.error().error.text()));
    case platform::ReplaceStage::NamesTaken:
        return fail(fmt::format("{} 임시 파일 생성 실패", display_path(path)));
    case platform::ReplaceStage::Write:
        break;
    }
    return fail(fmt::format("{} 안전한 쓰기 실패: {}", display_path(path), replaced.error().error.text()));
}

Result<ConfigWriteResult> write_with_backup(fs::path const& path, std::string_view text, platform::FileSystem& fs)
{
    WriteProgress ignored;
    return write_tracked(path, text, fs, ignored);
}

Result<FileSnapshot> snapshot_file(fs::path const& path, platform::FileSystem& fs)
{
    LUMETRA_TRY(target, resolve_symlink_target(path, fs));
    LUMETRA_TRY(exists, path_metadata(*target, fs));
    if (!*exists)
        return FileSnapshot { std::move(*target), std::nullopt };
    LUMETRA_TRY(previous, read_text_file(*target, fs));
    return FileSnapshot { std::move(*target), std::move(*previous) };
}

Result<std::vector<ConfigWriteResult>> write_file_transaction(
    std::vector<FileWrite> const& entries, platform::FileSystem& fs)
{
    // A transaction that a dead process left half done is finished first, so this one starts from
    // files that are all new. Whatever could not be finished stays as it is and is said on standard
    // error; it is no reason to refuse this change.
    recover_interrupted_transactions();

    struct Prepared {
        FileSnapshot target;
        FileSnapshot backup;
    };
    std::vector<Prepared> prepared;
    std::vector<std::vector<std::string>> seen;
    auto claim = [&seen](fs::path const& path) {
        auto components = comparable_components(path);
        for (auto const& other : seen) {
            if (other == components)
                return false;
        }
        seen.push_back(std::move(components));
        return true;
    };
    for (auto const& entry : entries) {
        LUMETRA_TRY(target, snapshot_file(entry.path, fs));
        LUMETRA_TRY(backup, snapshot_file(backup_path(target->path), fs));
        bool const target_free = claim(target->path);
        bool const backup_free = target_free && claim(backup->path);
        if (!target_free || !backup_free)
            return fail("Catalog transaction paths must not refer to the same file");
        prepared.push_back(Prepared { std::move(*target), std::move(*backup) });
    }

    std::vector<JournalEntry> journal_entries;
    for (std::size_t index = 0; index < entries.size(); ++index)
        journal_entries.push_back(
            JournalEntry { prepared[index].target.path, prepared[index].target.previous, entries[index].text });
    auto const own_writes_before = snapshot_own_writes();
    Journal const journal(journal_entries);

    std::vector<ConfigWriteResult> results;
    results.reserve(entries.size());
    std::vector<WriteProgress> progress(entries.size());
    for (std::size_t index = 0; index < entries.size(); ++index) {
        auto written = write_tracked(prepared[index].target.path, entries[index].text, fs, progress[index]);
        if (written) {
            results.push_back(std::move(*written));
            continue;
        }
        // Back to front, and only what was really replaced: a file that was never touched is
        // already as it was, and rewriting it could only fail (a read-only folder) or race the user.
        std::vector<std::string> rollback_errors;
        for (std::size_t undo = index + 1; undo-- > 0;) {
            std::pair<FileSnapshot const*, bool> const steps[] = {
                { &prepared[undo].target, progress[undo].target_written },
                { &prepared[undo].backup, progress[undo].backup_written },
            };
            for (auto const& [snapshot, changed] : steps) {
                if (!changed)
                    continue;
                if (auto error = restore_snapshot(*snapshot, fs))
                    rollback_errors.push_back(std::move(*error));
            }
        }
        // The change failed for good: nothing is to be finished later, and the record of our own
        // outputs goes back to what it said of these files before.
        journal.finish();
        restore_own_writes(own_writes_before);
        if (rollback_errors.empty())
            return fail(written.error());
        return fail(fmt::format("{}; rollback incomplete: {}", written.error(), fmt::join(rollback_errors, "; ")));
    }
    journal.finish();
    return results;
}

Result<std::optional<std::string>> read_existing_text_file(std::filesystem::path const& path)
{
    LUMETRA_TRY(exists, path_metadata(path));
    if (!*exists)
        return std::optional<std::string>();
    LUMETRA_TRY(content, read_text_file(path));
    return std::optional<std::string>(std::move(*content));
}

} // namespace lumetra::config

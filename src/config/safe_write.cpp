#include "config/safe_write.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/own_writes.hpp"
#include "formats/strict_json.hpp"
#include "platform/sha256.hpp"
#include "platform/worker_thread.hpp"

namespace lumetra::config {

namespace {

namespace fs = std::filesystem;

constexpr mode_t PRIVATE_FILE_MODE = 0600;

Result<std::string> wall_clock_nanoseconds(fs::path const& path, platform::FileSystem& fs)
{
    auto const since_epoch = fs.now().time_since_epoch();
    if (since_epoch.count() < 0)
        return fail(fmt::format(
            "{} 임시 파일 시간 생성 실패: {}", display_path(path), "system clock is set before the Unix epoch"));
    auto const nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return fmt::format("{}", nanoseconds);
}

// A pipe, socket, device or folder where a file is to be replaced is not the user's configuration
// to overwrite; a link there is replaced like a file unless it leads to such a thing.
Result<void> refuse_special_file(fs::path const& path)
{
    if (!platform::special_file_at(path))
        return {};
    return fail(fmt::format("{} 안전한 쓰기 실패: {}", display_path(path), platform::NOT_REGULAR_FILE));
}

// What the current span under the settings lock has swept already: (folder, prefix).
struct HoldState {
    int depth = 0;
    std::uint64_t span = 0;
    std::vector<std::pair<fs::path, std::string>> swept;
};

// Numbers the outermost spans of every thread, so that no two share one.
std::atomic<std::uint64_t> spans_begun { 0 };

HoldState& hold_state()
{
    thread_local HoldState state;
    return state;
}

// Whether every value of `part` is also in `whole`: each member of an object in the same member of
// the other, everything else equal.
bool values_within(nlohmann::json const& part, nlohmann::json const& whole)
{
    if (!part.is_object() || !whole.is_object())
        return strict_json::values_equal(part, whole);
    for (auto const& [key, value] : part.items()) {
        auto const found = whole.find(key);
        if (found == whole.end() || !values_within(value, *found))
            return false;
    }
    return true;
}

std::string write_failure(fs::path const& path, platform::SystemError const& error)
{
    return fmt::format("{} 안전한 쓰기 실패: {}", display_path(path), error.text());
}

void remove_leftovers_beside(fs::path const& target)
{
    fs::path const folder = parent_folder(target).value_or(fs::path());
    std::string prefix = fmt::format(".{}.lumetra-", temporary_base_name(target));
    HoldState& hold = hold_state();
    if (hold.depth > 0) {
        for (auto const& [done_folder, done_prefix] : hold.swept) {
            if (done_prefix == prefix && same_path(done_folder, folder))
                return;
        }
    }
    platform::remove_leftover_temporaries(folder, prefix);
    if (hold.depth > 0)
        hold.swept.emplace_back(folder, std::move(prefix));
}

} // namespace

SettingsLockHold::SettingsLockHold(platform::FileSystem& fs)
{
    // Before the span counts as begun, so that this recovery is a whole one.
    std::optional<FolderListing> settings_folder;
    if (hold_state().depth == 0) {
        settings_folder.emplace();
        recover_interrupted_transactions(fs, &*settings_folder);
        hold_state().span = ++spans_begun;
    }
    ++hold_state().depth;
    m_sweeps.emplace();
    // The records' writes sweep the settings folder, which the recovery has just listed: nothing but
    // this thread has added a leftover there since.
    if (settings_folder && settings_folder->listed)
        platform::take_sweep_listing(settings_folder->folder, settings_folder->names);
}

SettingsLockHold::~SettingsLockHold()
{
    HoldState& hold = hold_state();
    if (--hold.depth == 0) {
        hold.swept.clear();
        hold.span = 0;
    }
}

bool SettingsLockHold::active()
{
    return hold_state().depth > 0;
}

std::uint64_t SettingsLockHold::span()
{
    return hold_state().span;
}

fs::path temporary_path(fs::path const& target, std::uint32_t pid, std::string_view nanoseconds, int attempt)
{
    std::string const temporary
        = fmt::format(".{}.lumetra-{}-{}-{}.tmp", temporary_base_name(target), pid, nanoseconds, attempt);
    return parent_folder(target).value_or(fs::path()) / temporary;
}

namespace {

std::string staging_failure(fs::path const& path, platform::ReplaceFailure const& failure)
{
    switch (failure.stage) {
    case platform::ReplaceStage::CreateTemporary:
        return fmt::format("{} 임시 파일 생성 실패: {}", display_path(path), failure.error.text());
    case platform::ReplaceStage::NamesTaken:
        return fmt::format("{} 임시 파일 생성 실패", display_path(path));
    case platform::ReplaceStage::Write:
        break;
    }
    return write_failure(path, failure.error);
}

// Staged beside `path` by `stage` (given the temporary names), after the checks every staged write
// makes first.
template <class Stage> auto stage_beside(fs::path const& path, platform::FileSystem& fs, Stage const& stage)
{
    using Staged = typename std::invoke_result_t<Stage, std::function<fs::path(int)> const&>::value_type;
    using Out = Result<Staged>;
    auto const parent = parent_folder(path);
    if (!parent)
        return Out(fail(fmt::format("{} 상위 디렉터리를 찾을 수 없습니다", display_path(path))));
    if (auto refused = refuse_special_file(path); !refused)
        return Out(fail(refused.error()));
    auto nanoseconds = wall_clock_nanoseconds(path, fs);
    if (!nanoseconds)
        return Out(fail(nanoseconds.error()));
    std::uint32_t const pid = fs.process_id();
    remove_leftovers_beside(path);

    std::function<fs::path(int)> const name
        = [&](int attempt) { return temporary_path(path, pid, *nanoseconds, attempt); };
    auto staged = stage(name);
    if (!staged)
        return Out(fail(staging_failure(path, staged.error())));
    return Out(std::move(*staged));
}

} // namespace

Result<platform::StagedFile> stage_write(fs::path const& path, std::string_view bytes, platform::FileSystem& fs)
{
    // Exclusive creation is subject to the umask; the bits are set again so the result is 0600 always.
    return stage_beside(path, fs, [&](std::function<fs::path(int)> const& name) {
        return platform::stage_file(fs, bytes, name, PRIVATE_FILE_MODE, PRIVATE_FILE_MODE);
    });
}

struct StagingWrite::State {
    State(fs::path target, platform::StagingFile staging)
        : path(std::move(target))
        , file(std::move(staging))
    {
    }

    fs::path path;
    platform::StagingFile file;
    platform::Sha256 digest;
    std::uint64_t size = 0;
    std::optional<platform::SystemError> failure;
    // Last, so that they are gone, and their jobs done, before what the jobs use. The copy into the
    // file and the digest each take about as long as printing the piece: on one thread they were
    // the longer of the two sides, so each has its own.
    platform::WorkerThread writer;
    platform::WorkerThread digester;

    void wait()
    {
        writer.wait();
        digester.wait();
    }
};

StagingWrite::StagingWrite(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

StagingWrite::StagingWrite(StagingWrite&&) noexcept = default;
StagingWrite& StagingWrite::operator=(StagingWrite&&) noexcept = default;
StagingWrite::~StagingWrite() = default;

Result<StagingWrite> StagingWrite::open(fs::path const& path, platform::FileSystem& fs)
{
    LUMETRA_TRY(file, stage_beside(path, fs, [&](std::function<fs::path(int)> const& name) {
        return platform::open_staging_file(fs, name, PRIVATE_FILE_MODE, PRIVATE_FILE_MODE);
    }));
    return StagingWrite(std::make_unique<State>(path, std::move(*file)));
}

Result<void> StagingWrite::write(std::string_view piece)
{
    State& state = *m_state;
    state.wait();
    if (state.failure)
        return fail(write_failure(state.path, *state.failure));
    state.size += piece.size();
    // Both only read the piece; a digest of a piece that failed to be written is never used.
    state.writer.run([&state, piece] {
        if (auto written = state.file.write(piece); !written)
            state.failure = written.error();
    });
    state.digester.run([&state, piece] { state.digest.add(piece); });
    return {};
}

Result<StagedText> StagingWrite::finish() &&
{
    State& state = *m_state;
    state.wait();
    if (state.failure)
        return fail(write_failure(state.path, *state.failure));
    auto staged = std::move(state.file).finish();
    if (!staged)
        return fail(write_failure(state.path, staged.error()));
    return StagedText { std::move(*staged), state.size, state.digest.hex() };
}

Result<void> put_staged_in_place(fs::path const& path, platform::StagedFile& staged, platform::FileLock* keep)
{
    if (auto refused = refuse_special_file(path); !refused)
        return refused;
    if (auto placed = staged.put_in_place(path, keep); !placed)
        return fail(fmt::format("{} 안전한 쓰기 실패: {}", display_path(path), placed.error().text()));
    return {};
}

Result<void> atomic_write(
    fs::path const& path, std::string_view bytes, platform::FileSystem& fs, platform::FileLock* keep)
{
    LUMETRA_TRY(staged, stage_write(path, bytes, fs));
    return put_staged_in_place(path, *staged, keep);
}

bool backup_stays(fs::path const& target, std::string_view old, BackupRule const& rule, bool backup_exists,
    std::function<std::optional<std::string>()> const& read_backup, platform::FileSystem& fs)
{
    if (rule.decided)
        return *rule.decided;
    if (holds_own_output(target, old, fs))
        return true;
    switch (rule.seen ? *rule.seen : rule.own_entries ? rule.own_entries(old) : OwnEntries::None) {
    case OwnEntries::Certain:
        return true;
    case OwnEntries::Some:
        return backup_exists;
    case OwnEntries::None:
        break;
    }
    if (!backup_exists || !rule.values)
        return false;
    auto const current = rule.values(old);
    if (!current || !current->complete)
        return false;
    auto const backup_text = read_backup();
    auto const backup = backup_text ? rule.values(*backup_text) : std::nullopt;
    return backup && values_within(current->values, backup->values);
}

BackupRule decided_backup_rule(bool stays)
{
    return BackupRule { .decided = stays };
}

Result<ConfigWriteResult> write_with_backup(fs::path const& path, std::string_view text, BackupRule const& rule,
    platform::FileSystem& fs, WriteProgress& progress, platform::StagedFile* staged, std::optional<FoundFile> found,
    OwnOutputNote note)
{
    fs::path target;
    if (found) {
        target = found->path;
    } else {
        LUMETRA_TRY(resolved, resolve_symlink_target(path, fs));
        target = std::move(*resolved);
    }

    if (auto const parent = parent_folder(target); parent && !parent->empty()) {
        auto created = fs.create_directories(*parent);
        if (!created)
            return fail(fmt::format("{} 생성 실패: {}", display_path(*parent), created.error().text()));
    }
    // Also when nothing is written: a killed run's leftovers (one may hold the whole new file with
    // its key) go as soon as the file is seen again.
    remove_leftovers_beside(target);
    remove_leftovers_beside(backup_path(target));

    std::optional<fs::path> backup;
    std::optional<std::string> read;
    if (!found && fs.status(target)) {
        LUMETRA_TRY(text_read, read_utf8_file(target, fs));
        read = std::move(*text_read);
    }
    std::optional<std::string> const& previous = found ? found->previous : read;
    if (previous) {
        std::string const& old = *previous;
        bool const unchanged = found && found->unchanged ? *found->unchanged : old == text;
        if (unchanged) {
            LUMETRA_TRY_STEP(restrict_permissions(target, fs));
            return ConfigWriteResult { display_path(target), std::nullopt };
        }
        fs::path const backup_file = backup_path(target);
        auto const backup_found = path_metadata(backup_file, fs);
        bool const backup_exists = backup_found && *backup_found;
        auto const read_backup = [&]() -> std::optional<std::string> {
            if (platform::special_file_at(backup_file))
                return std::nullopt;
            auto read = read_existing_text_file(backup_file, fs);
            return read ? std::move(*read) : std::nullopt;
        };
        // What the writer saw holds only for the text it found.
        BackupRule checked = rule;
        if (!found)
            checked.seen.reset();
        if (!backup_stays(target, old, checked, backup_exists, read_backup, fs)) {
            LUMETRA_TRY_STEP(atomic_write(backup_file, old, fs));
            progress.backup_written = true;
        }
        if (progress.backup_written || backup_exists)
            backup = backup_file;
    }
    if (note == OwnOutputNote::ByTheWrite)
        remember_own_output(target, text, fs);
    if (staged != nullptr)
        LUMETRA_TRY_STEP(put_staged_in_place(target, *staged));
    else
        LUMETRA_TRY_STEP(atomic_write(target, text, fs));
    progress.target_written = true;
    return ConfigWriteResult { display_path(target),
        backup ? std::optional<std::string>(display_path(*backup)) : std::nullopt };
}

Result<ConfigWriteResult> write_with_backup(
    fs::path const& path, std::string_view text, BackupRule const& rule, platform::FileSystem& fs)
{
    WriteProgress ignored;
    return write_with_backup(path, text, rule, fs, ignored);
}

Result<ConfigWriteResult> write_with_backup(fs::path const& path, std::string_view text, platform::FileSystem& fs)
{
    return write_with_backup(path, text, BackupRule {}, fs);
}

} // namespace lumetra::config

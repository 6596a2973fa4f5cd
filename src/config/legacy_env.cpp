/*
 * Removes chosen `export` lines from the marked blocks of the user's `~/.zshrc` and rewrites that
 * file with a backup. `read_start_up_file` takes a snapshot of the file's bytes, its resolved path
 * and its device and inode. `split_lines` and `classify` turn the bytes into typed lines, and
 * `structure_is_valid` checks that the markers pair up. `rewrite_blocks` then builds the new text
 * and lists the names it removed. `clean_legacy_env_block` stages the backup and the new file as
 * locked `TempFile`s, calls `check_file_unchanged` before staging and before each rename, and
 * renames the backup first. `report_legacy_cleanup` turns the outcome into notes in the chosen
 * language.
 */
#include "config/legacy_env.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/own_writes.hpp"
#include "config/safe_write.hpp"
#include "formats/unicode.hpp"
#include "platform/error_line.hpp"
#include "platform/home.hpp"

namespace lumetra::config {

namespace {

namespace fs = std::filesystem;

// Each name carries the process id and one wall-clock reading, and only the trailing attempt index
// differs, so at most this many names are tried per write.
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;
// Shared by backup and file temporaries; `write_temp_file` sweeps leftovers with this prefix from
// the target's folder before it creates a name.
constexpr std::string_view TEMPORARY_PREFIX = ".lumetra-tool-";
constexpr std::string_view CONFLICT = "설정 파일 사용자 변경 충돌이 감지되었습니다";
constexpr std::string_view STRUCTURE_ERROR = "환경변수 정리 실패: 관리 블록 구조가 올바르지 않습니다";
constexpr std::string_view BACKUP_LABEL = "백업";
constexpr std::string_view FILE_LABEL = "설정 파일";

// Plain also covers lines that are not UTF-8 and `export` lines without an `=`.
enum class LineKind { Plain, Begin, End, Variable };

// The views point into the snapshot's content, which must outlive every `Line` built from it.
struct Line {
    std::string_view bytes; // With its line ending.
    LineKind kind = LineKind::Plain;
    std::string_view name; // For a variable line.
};

// A line is judged without its "\n" and then without a "\r", so CRLF files behave like LF files.
Line classify(std::string_view bytes)
{
    Line line;
    line.bytes = bytes;
    std::string_view text = bytes;
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    if (text.ends_with('\r'))
        text.remove_suffix(1);
    // A line that is not UTF-8 stays Plain: it is never taken for a marker or a variable, but its
    // bytes are still copied.
    if (!unicode::is_valid_utf8(text))
        return line;
    std::string_view const trimmed = unicode::trim_white_space(text);
    if (trimmed == LEGACY_BLOCK_BEGIN) {
        line.kind = LineKind::Begin;
    } else if (trimmed == LEGACY_BLOCK_END) {
        line.kind = LineKind::End;
    } else if (trimmed.starts_with("export ")) {
        std::string_view const rest = trimmed.substr(7);
        if (auto const equals = rest.find('='); equals != std::string_view::npos) {
            line.kind = LineKind::Variable;
            line.name = unicode::trim_white_space(rest.substr(0, equals));
        }
    }
    return line;
}

std::vector<Line> split_lines(std::string_view content)
{
    std::vector<Line> lines;
    while (!content.empty()) {
        // A last line without "\n" is kept whole, with no ending.
        auto const end = content.find('\n');
        auto const length = end == std::string_view::npos ? content.size() : end + 1;
        lines.push_back(classify(content.substr(0, length)));
        content.remove_prefix(length);
    }
    return lines;
}

// Blocks may not nest, and a stray End or an unclosed Begin fails. For example, Begin, Begin, End,
// End gives false at the second Begin.
bool structure_is_valid(std::vector<Line> const& lines)
{
    bool open = false;
    for (auto const& line : lines) {
        if (line.kind == LineKind::Begin) {
            if (open)
                return false;
            open = true;
        } else if (line.kind == LineKind::End) {
            if (!open)
                return false;
            open = false;
        }
    }
    return !open;
}

// `applied` lists the removed names in the caller's order, each once.
struct Rewrite {
    std::string content;
    std::vector<std::string> applied;
};

// Copies every line with its own bytes, leaving out the selected variable lines, or a whole block
// when nothing but selected variables would stay in it.
Rewrite rewrite_blocks(std::vector<Line> const& lines, std::vector<std::string> const& names)
{
    std::vector<std::string_view> removed;
    auto const requested
        = [&names](std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    std::string content;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (lines[index].kind != LineKind::Begin) {
            content.append(lines[index].bytes);
            continue;
        }
        // Safe only after `structure_is_valid`: every Begin has a later End, so the scan stays
        // inside `lines`.
        std::size_t end = index + 1;
        while (lines[end].kind != LineKind::End)
            ++end;
        // Take a block holding FOO, BAR and a comment line. Removing {FOO} keeps the block without
        // the FOO line. Removing {FOO, BAR} drops the whole block, markers and comment included. A
        // block with no selected variable is copied whole.
        bool any_selected = false;
        bool other_variable = false;
        for (std::size_t inner = index + 1; inner < end; ++inner) {
            if (lines[inner].kind != LineKind::Variable)
                continue;
            if (requested(lines[inner].name)) {
                any_selected = true;
                removed.push_back(lines[inner].name);
            } else {
                other_variable = true;
            }
        }
        if (!any_selected || other_variable) {
            for (std::size_t inner = index; inner <= end; ++inner) {
                bool const selected = lines[inner].kind == LineKind::Variable && requested(lines[inner].name);
                if (!selected)
                    content.append(lines[inner].bytes);
            }
        }
        index = end;
    }
    Rewrite rewrite { std::move(content), {} };
    // A name removed from several blocks, or given twice, is listed once; a name that was never
    // found is not listed.
    for (auto const& name : names) {
        bool const was_removed = std::find(removed.begin(), removed.end(), name) != removed.end();
        bool const listed = std::find(rewrite.applied.begin(), rewrite.applied.end(), name) != rewrite.applied.end();
        if (was_removed && !listed)
            rewrite.applied.push_back(name);
    }
    return rewrite;
}

// A missing file gives a snapshot with no resolved path, no identity and empty content. That
// content has no lines, so nothing is applied and the caller returns before it uses the resolved
// path.
Result<ReadSnapshot> read_start_up_file(fs::path const& path, platform::FileSystem& fs)
{
    ReadSnapshot snapshot;
    snapshot.path = path;
    auto const own = fs.symlink_status(path);
    if (!own) {
        if (own.error().code == ENOENT)
            return snapshot;
        return fail(fmt::format("설정 파일 상태 확인 실패: {}", own.error().text()));
    }
    // Links are resolved, so the content, identity and later writes are those of the link's
    // target.
    auto canonical = fs.canonical(path);
    if (!canonical) {
        if (own->type == platform::FileType::Symlink)
            return fail(fmt::format("설정 파일 심볼릭 링크 대상을 확인할 수 없습니다: {}", canonical.error().text()));
        return fail(fmt::format("설정 파일 경로 확인 실패: {}", canonical.error().text()));
    }
    auto fd = fs.open_for_reading(*canonical);
    if (!fd)
        return fail(fmt::format("설정 파일 읽기 실패: {}", fd.error().text()));
    platform::FileHandle handle(fs, *fd);
    // The identity comes from the open descriptor, so it belongs to the same file whose bytes are
    // read next.
    auto const identity = fs.status_of(*fd);
    if (!identity)
        return fail(fmt::format("설정 파일 상태 확인 실패: {}", identity.error().text()));
    auto content = fs.read_all(*fd);
    if (!content)
        return fail(fmt::format("설정 파일 읽기 실패: {}", content.error().text()));
    snapshot.identity_known = true;
    snapshot.device = identity->device;
    snapshot.inode = identity->inode;
    snapshot.content = std::move(*content);
    snapshot.canonical = std::move(*canonical);
    return snapshot;
}

// A pipe, socket, device or folder in the backup's place is not replaced (a link there is, unless it
// leads to one of those).
Result<void> check_replaceable(fs::path const& path, std::string_view label)
{
    // Regular files, missing paths and links to regular files pass.
    if (!platform::special_file_at(path))
        return {};
    return fail(fmt::format("{} 교체 실패: {}", label, platform::NOT_REGULAR_FILE));
}

// A clock before the epoch gives "0", so the temporary name still holds a non-negative number.
std::string wall_clock_nanoseconds(platform::FileSystem& fs)
{
    auto const since_epoch = fs.now().time_since_epoch();
    if (since_epoch.count() < 0)
        return "0";
    return fmt::format("{}", std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

} // namespace

// Owns the staged file at `temporary` and its lock until it is committed or discarded.
TempFile::TempFile(
    platform::FileSystem& fs, fs::path temporary, fs::path target, std::string label, platform::FileLock lock)
    : m_fs(&fs)
    , m_temporary(std::move(temporary))
    , m_target(std::move(target))
    , m_label(std::move(label))
    , m_lock(std::move(lock))
{
}

TempFile::TempFile(TempFile&& other) noexcept
    : m_fs(other.m_fs)
    , m_temporary(std::move(other.m_temporary))
    , m_target(std::move(other.m_target))
    , m_label(std::move(other.m_label))
    , m_lock(std::move(other.m_lock))
    , m_committed(other.m_committed)
{
    other.m_committed = true; // The moved-from object no longer owns a file.
}

TempFile::~TempFile()
{
    discard();
}

// Can be called more than once: once `m_committed` is set, later calls only drop the lock and
// never remove the file.
void TempFile::discard()
{
    if (!m_committed)
        (void)m_fs->remove(m_temporary);
    m_committed = true;
    m_lock = platform::FileLock();
}

Result<TempFile> write_temp_file(
    fs::path const& target, std::string_view bytes, std::string label, platform::FileSystem& fs)
{
    if (!target.has_parent_path())
        return fail(fmt::format("{} 경로를 확인할 수 없습니다", label));
    fs::path const folder = target.parent_path();
    std::string const nanoseconds = wall_clock_nanoseconds(fs);
    std::uint32_t const pid = fs.process_id();
    platform::remove_leftover_temporaries(folder, TEMPORARY_PREFIX);
    // Name clashes (EEXIST) and files a cleaner locked first move on to the next index; any other
    // creation error ends the write.
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        fs::path temporary = folder / fmt::format("{}{}-{}-{}.tmp", TEMPORARY_PREFIX, pid, nanoseconds, attempt);
        auto created = fs.create_exclusive(temporary, 0600);
        if (!created) {
            if (created.error().code == EEXIST)
                continue;
            return fail(fmt::format("{} 임시 파일 생성 실패: {}", label, created.error().text()));
        }
        if (!platform::lock_created_file(*created)) {
            fs.close(*created); // A cleaner took it for a dead writer's; the next name is ours.
            continue;
        }
        // Closes the descriptor on every early return; on success it is released into the
        // `FileLock` the `TempFile` keeps.
        platform::FileHandle handle(fs, *created);
        // The umask may have taken bits from the creation mode; the file must end 0600 all the same.
        auto step = fs.change_permissions_of(*created, 0600);
        if (step)
            step = platform::write_all(fs, *created, bytes);
        if (step)
            step = fs.sync(*created);
        // Each step runs only if the one before it succeeded. The first failure removes the
        // half-written file and is reported with its label.
        if (!step) {
            (void)fs.remove(temporary);
            return fail(fmt::format("{} 임시 파일 쓰기 실패: {}", label, step.error().text()));
        }
        return TempFile(fs, std::move(temporary), target, std::move(label), platform::FileLock(handle.release()));
    }
    return fail(fmt::format("{} 임시 파일을 만들 수 없습니다", label));
}

// A failed rename removes the staged file. A successful one marks it committed, so the destructor
// leaves the new target in place.
Result<void> commit_temp_file(TempFile temp)
{
    auto renamed = temp.file_system().rename(temp.temporary_path(), temp.target());
    if (!renamed) {
        temp.discard();
        return fail(fmt::format("{} 교체 실패: {}", temp.label(), renamed.error().text()));
    }
    temp.mark_committed();
    // Only makes the rename itself durable; the file is in place whatever this reports.
    (void)temp.file_system().sync_folder(temp.target().parent_path());
    return {};
}

// Whatever the cause, a failed recheck is reported as the one conflict message.
std::string conflict_error(platform::SystemError const&)
{
    return std::string(CONFLICT);
}

// The file must still resolve to the same path and the same device and inode, and hold the same
// bytes as the snapshot. A snapshot of a missing file has no resolved path, so it always fails
// here.
Result<void> check_file_unchanged(ReadSnapshot const& snapshot, platform::FileSystem& fs)
{
    auto canonical = fs.canonical(snapshot.path);
    if (!canonical)
        return fail(conflict_error(canonical.error()));
    if (!snapshot.canonical || *snapshot.canonical != *canonical)
        return fail(std::string(CONFLICT));
    auto fd = fs.open_for_reading(*canonical);
    if (!fd)
        return fail(conflict_error(fd.error()));
    platform::FileHandle handle(fs, *fd);
    auto const identity = fs.status_of(*fd);
    if (!identity)
        return fail(conflict_error(identity.error()));
    if (!snapshot.identity_known || identity->device != snapshot.device || identity->inode != snapshot.inode)
        return fail(std::string(CONFLICT));
    auto const content = fs.read_all(*fd);
    if (!content)
        return fail(conflict_error(content.error()));
    if (*content != snapshot.content)
        return fail(std::string(CONFLICT));
    return {};
}

Result<LegacyEnvResult> clean_legacy_env_block(
    std::vector<std::string> const& names, CleanupHook const& hook, platform::FileSystem& fs)
{
    LUMETRA_TRY(home, platform::home_dir());
    fs::path const path = *home / ".zshrc";

    LUMETRA_TRY(snapshot, read_start_up_file(path, fs));

    auto const lines = split_lines(snapshot->content);
    if (!structure_is_valid(lines))
        return fail(std::string(STRUCTURE_ERROR));
    auto rewrite = rewrite_blocks(lines, names);

    LegacyEnvResult result { std::move(rewrite.applied), {}, {}, display_path(path) };
    // Nothing is written when no name was removed, or when the rewritten text equals the current
    // one.
    if (result.applied.empty() || rewrite.content == snapshot->content)
        return result;

    auto const notify = [&hook](CleanupStage stage) {
        if (hook)
            hook(stage);
    };
    notify(CleanupStage::BeforeTemporaryFiles);
    // This check runs again after staging and before each rename, so a change the user makes
    // meanwhile stops the cleanup before the next rename.
    LUMETRA_TRY_STEP(check_file_unchanged(*snapshot, fs));
    // `.zshrc` has no extension of its own, so its backup's extension is simply added.
    fs::path backup = path;
    backup += ".zshrc.lumetra.bak";
    LUMETRA_TRY_STEP(check_replaceable(backup, BACKUP_LABEL));
    // While the file still holds our own last output, the backup holds the user's text from before it.
    auto const backup_exists = path_metadata(backup, fs);
    // When the backup's metadata cannot be read, this is false and the backup is written again
    // from the current text.
    bool const keep_backup
        = backup_exists && *backup_exists && holds_own_output(*snapshot->canonical, snapshot->content, fs);
    std::optional<TempFile> backup_file;
    if (!keep_backup) {
        LUMETRA_TRY(written, write_temp_file(backup, snapshot->content, std::string(BACKUP_LABEL), fs));
        backup_file.emplace(std::move(*written));
    }
    // Staged beside the resolved target, so the rename replaces the link's target rather than the
    // link.
    LUMETRA_TRY(new_file, write_temp_file(*snapshot->canonical, rewrite.content, std::string(FILE_LABEL), fs));
    notify(CleanupStage::BeforeBackupRename);
    LUMETRA_TRY_STEP(check_file_unchanged(*snapshot, fs));
    // The backup goes in first; if it fails, the file itself is never renamed.
    if (backup_file) {
        LUMETRA_TRY_STEP(commit_temp_file(std::move(*backup_file)));
    }
    notify(CleanupStage::BeforeFileRename);
    LUMETRA_TRY_STEP(check_file_unchanged(*snapshot, fs));
    // Recorded before the rename, so a later run's `holds_own_output` can see that the file holds
    // this output and keep the existing backup.
    remember_own_output(*snapshot->canonical, rewrite.content, fs);
    LUMETRA_TRY_STEP(commit_temp_file(std::move(*new_file)));
    return result;
}

// A failure is written to standard error with its detail, and the user gets only a general note;
// the function then returns nothing.
std::optional<LegacyEnvResult> report_legacy_cleanup(
    Result<LegacyEnvResult> const& outcome, Notes& notes, store::Language language)
{
    if (!outcome) {
        platform::write_error_line("legacy environment cleanup failed: {}", outcome.error());
        push_note(notes,
            store::Text {
                "Could not clean up legacy environment variables.", "이전 버전 환경변수 정리에 실패했습니다." }
                .in(language));
        return std::nullopt;
    }
    auto const& result = *outcome;
    // A note that names the variables of one list, when it holds any; `text` words it.
    auto const push_names_note = [&](std::vector<std::string> const& names, auto const& text) {
        if (!names.empty())
            push_note(notes, text(fmt::format("{}", fmt::join(names, ", "))));
    };
    push_names_note(result.applied, [&](std::string const& joined) {
        return store::Text { fmt::format("Also removed legacy environment variables: {}.", joined),
            fmt::format("이전 버전 환경변수 {}도 함께 제거했습니다.", joined) }
            .in(language);
    });
    // This session note appears only when some variable was actually removed.
    if (!result.applied.empty())
        push_note(notes,
            store::Text { "Previous values may remain in the current session. Open a new terminal or session before "
                          "starting the CLI.",
                "현재 세션에는 이전 값이 남아 있을 수 있으니 새 터미널/세션을 열어 CLI를 시작하세요." }
                .in(language));
    // Lines are chosen by name alone, so these two lists stay empty today; the texts stand ready for a
    // cleanup that checks values before it removes them.
    push_names_note(result.skipped, [&](std::string const& joined) {
        return store::Text { fmt::format("Legacy environment variables were not removed because their values could "
                                         "not be confirmed as Lumetra-owned: {}.",
                                 joined),
            fmt::format("이전 버전 환경변수 {}는 현재 저장된 Lumetra 값과 일치하지 않거나 확인할 수 없어 "
                        "제거하지 않았습니다.",
                joined) }
            .in(language);
    });
    push_names_note(result.failed, [&](std::string const& joined) {
        return store::Text { fmt::format("Could not clean up these legacy environment variables: {}.", joined),
            fmt::format("이전 버전 환경변수 정리 실패: {}", joined) }
            .in(language);
    });
    return result;
}

std::optional<LegacyEnvResult> clean_legacy_env(
    std::vector<std::string> const& names, Notes& notes, store::Language language)
{
    // Uses the default hook and file system of `clean_legacy_env_block`.
    return report_legacy_cleanup(clean_legacy_env_block(names), notes, language);
}

} // namespace lumetra::config

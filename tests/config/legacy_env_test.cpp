/*
 * Tests the cleanup that removes requested export lines from managed marker blocks in the home
 * folder's .zshrc, using a scratch folder that HOME points to. Parameterised cases fix which lines
 * go and which stay, that a malformed block fails without touching anything, and that a changed
 * file lands through temporary files with a 0600 backup beside it. A fault-injecting file system
 * fails a chosen call at a chosen occurrence to pin each error message and prove no temporary file
 * survives. A stage hook runs a shell edit mid-replacement to model a concurrent writer, and a
 * root-only tmpfs fixture checks real full and read-only failures.
 */
#include "config/legacy_env.hpp"

#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fault_injecting_file_system.hpp"
#include "support/file_fixture.hpp"
#include "support/scratch_environment.hpp"

namespace lumetra::config {
namespace {

namespace fs = std::filesystem;
using testing_support::FaultInjectingFileSystem;
using Call = FaultInjectingFileSystem::Call;
using testing_support::folder_names;
using testing_support::has_temporary_files;
using testing_support::os_error;
using testing_support::permission_bits;
using testing_support::read_file;
using testing_support::ScopedEnvironment;
using testing_support::ScratchFolder;
using testing_support::write_bytes;

// The two marker lines that bound a managed block.
constexpr std::string_view BEGIN = "# >>> lumetra-tool managed block >>>";
constexpr std::string_view END = "# <<< lumetra-tool managed block <<<";
// Expected error when .zshrc changes while a cleanup is in progress.
constexpr std::string_view CONFLICT = "설정 파일 사용자 변경 충돌이 감지되었습니다";

// Writes a file from lines; "{B}" and "{E}" stand for the two markers.
std::string lines(std::string_view text)
{
    // Each token is replaced wherever it occurs, e.g. "{B}\nx\n{E}" becomes BEGIN + "\nx\n" + END.
    // The search restarts from the front after every replacement, which ends because neither
    // marker contains a token.
    std::string out(text);
    for (auto [token, marker] :
        { std::pair { std::string_view("{B}"), BEGIN }, std::pair { std::string_view("{E}"), END } }) {
        for (auto at = out.find(token); at != std::string::npos; at = out.find(token))
            out.replace(at, token.size(), marker);
    }
    return out;
}

class HomeFolder : public testing::Test {
protected:
    // The paths are built from m_home, so every test works inside its own scratch folder.
    fs::path zshrc() const { return m_home / ".zshrc"; }
    // Backup name the cleanup is expected to use, kept next to .zshrc.
    fs::path backup() const { return m_home / ".zshrc.zshrc.lumetra.bak"; }

    ScratchFolder m_home;
    // Declared after m_home because it reads m_home.path() while being constructed. It is
    // destroyed first, so HOME is restored before the folder goes away.
    ScopedEnvironment m_environment { "HOME", m_home.path().string() };
};

struct CleanupCase {
    // Test name suffix, returned by the name generator below.
    std::string_view name;
    // Variable names passed to the cleanup.
    std::vector<std::string> names;
    std::string before;
    std::string after; // Equal to `before` when nothing may change.
    // Names the result must report as removed: in request order, each once, and only those
    // actually found.
    std::vector<std::string> applied;
};

class Cleanup : public HomeFolder, public testing::WithParamInterface<CleanupCase> { };

TEST_P(Cleanup, RemovesOnlyTheRequestedExports)
{
    // Each case starts from a fresh .zshrc with mode 0644, so a later mode of 0600 shows that the
    // file was rewritten.
    auto const& test = GetParam();
    write_bytes(zshrc(), test.before, 0644);

    auto result = clean_legacy_env_block(test.names);
    ASSERT_TRUE(result) << result.error();
    // The middle two result fields stay empty in every case here; the last is the .zshrc path as a
    // string.
    EXPECT_EQ(*result, (LegacyEnvResult { test.applied, {}, {}, zshrc().string() }));
    EXPECT_EQ(read_file(zshrc()), test.after);
    // An unchanged file must get no backup and no record folder, and must keep its 0644 mode.
    if (test.after == test.before) {
        EXPECT_EQ(folder_names(m_home.path()), std::set<std::string> { ".zshrc" });
        EXPECT_EQ(permission_bits(zshrc()), 0644);
    } else {
        // The backup holds the original bytes, and both files end up at 0600 whatever the starting
        // mode was.
        EXPECT_EQ(read_file(backup()), test.before);
        EXPECT_EQ(permission_bits(zshrc()), 0600);
        EXPECT_EQ(permission_bits(backup()), 0600);
        // Library holds the application's own record of what it wrote.
        EXPECT_EQ(
            folder_names(m_home.path()), (std::set<std::string> { ".zshrc", ".zshrc.zshrc.lumetra.bak", "Library" }));
    }
}

// Single-name request shared by most cases below.
std::vector<std::string> const OPENAI { "OPENAI_API_KEY" };

// The cases fix these rules. A block left with only comments and blanks is deleted with its
// markers, and exports outside blocks are never touched. Markers may carry surrounding spaces or
// tabs, and CRLF endings are kept. A tab after "export" or a lowercase name does not match, while
// extra spaces around the name do. A bare export, or one with non-UTF-8 bytes, does not keep a
// block alive. A marker line with non-UTF-8 bytes is not a marker.
INSTANTIATE_TEST_SUITE_P(Cases, Cleanup,
    testing::Values(CleanupCase { "no_markers", OPENAI, "export OPENAI_API_KEY=sk\nalias ll='ls -l'\n",
                        "export OPENAI_API_KEY=sk\nalias ll='ls -l'\n", {} },
        CleanupCase { "block_without_the_name", OPENAI, lines("{B}\nexport PATH=/opt:$PATH\n{E}\n"),
            lines("{B}\nexport PATH=/opt:$PATH\n{E}\n"), {} },
        CleanupCase { "only_name_and_comment_removes_block", OPENAI,
            lines("alias a=b\n\n{B}\n# set by an older version\nexport OPENAI_API_KEY=\"sk-1\"\n\n{E}\nexport "
                  "EDITOR=vim\n"),
            "alias a=b\n\nexport EDITOR=vim\n", OPENAI },
        CleanupCase { "other_variable_keeps_block", OPENAI,
            lines("{B}\nexport OPENAI_API_KEY=sk\nexport PATH=/x:$PATH\n{E}\n"),
            lines("{B}\nexport PATH=/x:$PATH\n{E}\n"), OPENAI },
        CleanupCase { "same_name_outside_untouched", OPENAI,
            lines("export OPENAI_API_KEY=mine\n{B}\nexport OPENAI_API_KEY=old\n{E}\n"), "export OPENAI_API_KEY=mine\n",
            OPENAI },
        CleanupCase { "indented_and_padded_markers", OPENAI,
            lines("  \t{B}   \n    export OPENAI_API_KEY=sk\n{E}\t\nrest\n"), "rest\n", OPENAI },
        CleanupCase { "crlf_endings_kept", OPENAI,
            lines("top\r\n{B}\r\nexport OPENAI_API_KEY=sk\r\nexport HTTP_PROXY=x\r\n{E}\r\nend\r\n"),
            lines("top\r\n{B}\r\nexport HTTP_PROXY=x\r\n{E}\r\nend\r\n"), OPENAI },
        CleanupCase { "two_spaces_after_export", OPENAI, lines("{B}\nexport  OPENAI_API_KEY =sk\n{E}\n"), "", OPENAI },
        CleanupCase { "tab_after_export_is_no_variable", OPENAI, lines("{B}\nexport\tOPENAI_API_KEY=sk\n{E}\n"),
            lines("{B}\nexport\tOPENAI_API_KEY=sk\n{E}\n"), {} },
        CleanupCase { "export_without_equals_is_no_variable", OPENAI,
            lines("{B}\nexport OPENAI_API_KEY\nexport OPENAI_API_KEY=sk\n{E}\n"), "", OPENAI },
        CleanupCase { "names_are_case_sensitive", OPENAI, lines("{B}\nexport openai_api_key=sk\n{E}\n"),
            lines("{B}\nexport openai_api_key=sk\n{E}\n"), {} },
        CleanupCase { "two_blocks_name_once", OPENAI,
            lines("{B}\nexport OPENAI_API_KEY=a\n{E}\nmid\n{B}\nexport OPENAI_API_KEY=b\nexport X=1\n{E}\n"),
            lines("mid\n{B}\nexport X=1\n{E}\n"), OPENAI },
        CleanupCase { "applied_in_request_order_once", { "B_KEY", "A_KEY", "B_KEY", "C_KEY" },
            lines("{B}\nexport A_KEY=1\nexport B_KEY=2\n{E}\n"), "", { "B_KEY", "A_KEY" } },
        CleanupCase {
            "last_line_without_newline", OPENAI, lines("x\n{B}\nexport OPENAI_API_KEY=1\n{E}"), "x\n", OPENAI },
        CleanupCase { "non_utf8_line_is_kept", OPENAI,
            lines("{B}\n# caf\xe9\nexport OPENAI_API_KEY=1\nexport KEEP=\xff\nexport PATH=/x\n{E}\n"),
            lines("{B}\n# caf\xe9\nexport KEEP=\xff\nexport PATH=/x\n{E}\n"), OPENAI },
        CleanupCase { "non_utf8_export_is_no_other_variable", OPENAI,
            lines("a\n{B}\nexport OPENAI_API_KEY=1\nexport KEEP=\xff\n{E}\n"), "a\n", OPENAI },
        CleanupCase { "non_utf8_marker_is_no_marker", OPENAI, lines("{B}\xff\nexport OPENAI_API_KEY=1\n"),
            lines("{B}\xff\nexport OPENAI_API_KEY=1\n"), {} },
        CleanupCase { "claude_names", { "ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_MODEL" },
            lines("{B}\nexport ANTHROPIC_MODEL=m\nexport ANTHROPIC_BASE_URL=https://x\n{E}\n"), "",
            { "ANTHROPIC_BASE_URL", "ANTHROPIC_MODEL" } }),
    [](auto const& info) { return std::string(info.param.name); });

class BrokenStructure : public HomeFolder, public testing::WithParamInterface<std::string> { };

// Any of the three malformed shapes must fail with the structure error, leave the bytes as they
// were, and create no other file.
TEST_P(BrokenStructure, FailsAndChangesNothing)
{
    write_bytes(zshrc(), GetParam());
    auto result = clean_legacy_env_block(OPENAI);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "환경변수 정리 실패: 관리 블록 구조가 올바르지 않습니다");
    EXPECT_EQ(read_file(zshrc()), GetParam());
    EXPECT_EQ(folder_names(m_home.path()), std::set<std::string> { ".zshrc" });
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenStructure,
    testing::Values(lines("{E}\n{B}\nexport OPENAI_API_KEY=1\n{E}\n"),
        lines("{B}\n{B}\nexport OPENAI_API_KEY=1\n{E}\n"), lines("{B}\nexport OPENAI_API_KEY=1\n")),
    [](auto const& info) {
        // Names are looked up by parameter index, so this array must stay in the same order as the
        // values above.
        return std::string(std::array { "end_before_begin", "two_begins", "unclosed" }[info.index]);
    });

// clean_legacy_env returns an empty result when there is no .zshrc. It leaves the existing notes
// as they were and creates nothing, not even the record folder.
TEST_F(HomeFolder, MissingFileWritesNothingAndAddsNoNote)
{
    Notes notes { "earlier" };
    auto result = clean_legacy_env(OPENAI, notes, store::Language::English);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (LegacyEnvResult { {}, {}, {}, zshrc().string() }));
    EXPECT_EQ(notes, Notes { "earlier" });
    EXPECT_TRUE(fs::is_empty(m_home.path()));
}

// When .zshrc is a relative symlink, the cleanup rewrites its target in place and leaves the link
// itself intact.
TEST_F(HomeFolder, SymbolicZshrcRewritesTargetAndKeepsLink)
{
    fs::create_directory(m_home / "dotfiles");
    fs::path const real = m_home / "dotfiles/zshrc";
    std::string const before = lines("alias g=git\n{B}\nexport OPENAI_API_KEY=sk\n{E}\n");
    write_bytes(real, before);
    fs::create_symlink("dotfiles/zshrc", zshrc());

    auto result = clean_legacy_env_block(OPENAI);
    ASSERT_TRUE(result) << result.error();
    // The reported target is the link path, not the resolved file.
    EXPECT_EQ(result->target, zshrc().string());
    EXPECT_TRUE(fs::is_symlink(zshrc()));
    EXPECT_EQ(read_file(real), "alias g=git\n");
    EXPECT_EQ(permission_bits(real), 0600);
    // The backup is a regular file holding the target's bytes. It sits beside the link in the home
    // folder, and nothing extra appears in dotfiles.
    EXPECT_EQ(read_file(backup()), before);
    EXPECT_FALSE(fs::is_symlink(backup()));
    EXPECT_EQ(folder_names(m_home / "dotfiles"), std::set<std::string> { "zshrc" });
    EXPECT_EQ(folder_names(m_home.path()),
        (std::set<std::string> { ".zshrc", ".zshrc.zshrc.lumetra.bak", "dotfiles", "Library" }));
}

// A link whose target does not exist fails while resolving it, and the message ends with the
// ENOENT text.
TEST_F(HomeFolder, DanglingSymbolicZshrcCannotBeResolved)
{
    fs::create_symlink("dotfiles/missing", zshrc());
    auto result = clean_legacy_env_block(OPENAI);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), fmt::format("설정 파일 심볼릭 링크 대상을 확인할 수 없습니다: {}", os_error(ENOENT)));
}

struct ReadFault {
    std::string_view name;
    Call call;
    std::string_view message;
};

class CleanupReadFault : public HomeFolder, public testing::WithParamInterface<ReadFault> { };

// The first call of the chosen kind fails with EACCES. The second argument {} passes no stage
// hook.
TEST_P(CleanupReadFault, ReportsTheStep)
{
    write_bytes(zshrc(), lines("{B}\nexport OPENAI_API_KEY=1\n{E}\n"));
    FaultInjectingFileSystem fs;
    fs.fail(GetParam().call, 1, EACCES);
    auto result = clean_legacy_env_block(OPENAI, {}, fs);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), fmt::format(fmt::runtime(GetParam().message), os_error(EACCES)));
    // A failure while reading happens before any backup, record or temporary file is written.
    EXPECT_EQ(folder_names(m_home.path()), std::set<std::string> { ".zshrc" });
}

// The lstat and fstat steps share one message, and so do open and read. The case name is the only
// thing that tells them apart.
INSTANTIATE_TEST_SUITE_P(Steps, CleanupReadFault,
    testing::Values(ReadFault { "lstat", Call::SymlinkStatus, "설정 파일 상태 확인 실패: {}" },
        ReadFault { "canonical", Call::Canonical, "설정 파일 경로 확인 실패: {}" },
        ReadFault { "open", Call::OpenForReading, "설정 파일 읽기 실패: {}" },
        ReadFault { "fstat", Call::StatusOf, "설정 파일 상태 확인 실패: {}" },
        ReadFault { "read", Call::ReadAll, "설정 파일 읽기 실패: {}" }),
    [](auto const& info) { return std::string(info.param.name); });

// A failing step of the replacement: which files stand afterwards.
struct WriteFault {
    std::string_view name;
    Call call;
    // 1-based count of calls of this kind at which the fault fires.
    int occurrence;
    int error;
    std::string_view message;
    // Whether the backup rename had already landed when the fault hit.
    bool backup_replaced;
};

class CleanupWriteFault : public HomeFolder, public testing::WithParamInterface<WriteFault> { };

TEST_P(CleanupWriteFault, LeavesWholeFilesAndNoTemporaryFile)
{
    auto const& fault = GetParam();
    std::string const before = lines("keep\n{B}\nexport OPENAI_API_KEY=1\n{E}\n");
    write_bytes(zshrc(), before);
    // A stale backup already exists, so the test can tell whether the backup rename took place.
    write_bytes(backup(), "older backup");
    FaultInjectingFileSystem fs;
    fs.fail(fault.call, fault.occurrence, fault.error);

    auto result = clean_legacy_env_block(OPENAI, {}, fs);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), fmt::format(fmt::runtime(fault.message), os_error(fault.error)));
    // Whatever step fails, .zshrc keeps its full original bytes and no temporary file is left
    // behind.
    EXPECT_EQ(read_file(zshrc()), before);
    EXPECT_EQ(read_file(backup()), fault.backup_replaced ? before : "older backup");
    EXPECT_FALSE(has_temporary_files(m_home.path()));
}

// The occurrences imply this call order. The backup's temporary file is created and written first,
// then the file's. The first rename is the backup, the second the record, the third .zshrc. A
// failed sync on the second file is reported as a write failure. Only the last case finds the new
// backup already in place.
INSTANTIATE_TEST_SUITE_P(Steps, CleanupWriteFault,
    testing::Values(
        WriteFault { "backup_create", Call::CreateExclusive, 1, EACCES, "백업 임시 파일 생성 실패: {}", false },
        WriteFault { "file_create", Call::CreateExclusive, 2, EMFILE, "설정 파일 임시 파일 생성 실패: {}", false },
        WriteFault { "backup_write", Call::WriteSome, 1, ENOSPC, "백업 임시 파일 쓰기 실패: {}", false },
        WriteFault { "file_sync", Call::Sync, 2, EIO, "설정 파일 임시 파일 쓰기 실패: {}", false },
        WriteFault { "backup_rename", Call::Rename, 1, EXDEV, "백업 교체 실패: {}", false },
        // The second rename is the record of the application's own outputs, noted before the file lands.
        WriteFault { "file_rename", Call::Rename, 3, EXDEV, "설정 파일 교체 실패: {}", true }),
    [](auto const& info) { return std::string(info.param.name); });

// A fixed clock of 42 ns and process id 7 make the temporary names predictable: process, time,
// then an attempt counter from 0 to 99.
TEST_F(HomeFolder, HundredTakenTemporaryNames)
{
    write_bytes(zshrc(), lines("{B}\nexport OPENAI_API_KEY=1\n{E}\n"));
    FaultInjectingFileSystem fs;
    fs.set_clock(std::chrono::system_clock::time_point(std::chrono::nanoseconds(42)));
    fs.set_process_id(7);
    // Each name is a live writer's: its lock is held.
    std::vector<testing_support::HeldByLiveWriter> writers;
    // All 100 candidate names exist and are locked by live writers, so none of them can be taken
    // over.
    for (int attempt = 0; attempt < 100; ++attempt) {
        write_bytes(m_home / fmt::format(".lumetra-tool-7-42-{}.tmp", attempt), "taken");
        writers.emplace_back(m_home / fmt::format(".lumetra-tool-7-42-{}.tmp", attempt));
    }
    auto result = clean_legacy_env_block(OPENAI, {}, fs);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "백업 임시 파일을 만들 수 없습니다");
    // 100 taken names plus .zshrc give 101 entries, so the failed attempt left nothing behind.
    EXPECT_EQ(folder_names(m_home.path()).size(), 101U);
}

// A clock one second before the epoch yields 0 as the time part of the name. Process 9 and attempt
// 0 then give the expected path.
TEST_F(HomeFolder, ClockBeforeEpochNamesWithZero)
{
    ScratchFolder elsewhere;
    FaultInjectingFileSystem fs;
    fs.set_clock(std::chrono::system_clock::time_point(std::chrono::seconds(-1)));
    fs.set_process_id(9);
    // write_temp_file can be called directly, outside any cleanup, on a folder other than home.
    auto temp = write_temp_file(elsewhere / "target", "bytes", "백업", fs);
    ASSERT_TRUE(temp) << temp.error();
    EXPECT_EQ(temp->temporary_path(), elsewhere / ".lumetra-tool-9-0-0.tmp");
    EXPECT_EQ(read_file(temp->temporary_path()), "bytes");
    // Temporary files are created with mode 0600.
    EXPECT_EQ(permission_bits(temp->temporary_path()), 0600);
}

// Dropping a temporary file that was never committed deletes it when it goes out of scope.
TEST_F(HomeFolder, UncommittedTempFileIsRemovedWhenDropped)
{
    fs::path temporary;
    {
        auto temp = write_temp_file(m_home / "target", "bytes", "설정 파일");
        ASSERT_TRUE(temp) << temp.error();
        temporary = temp->temporary_path();
        EXPECT_TRUE(fs::exists(temporary));
    }
    EXPECT_FALSE(fs::exists(temporary));
    // A bare relative name has no folder part, so its path cannot be resolved and creation fails
    // before any file exists.
    auto temp = write_temp_file("target-without-folder", "x", "설정 파일");
    ASSERT_FALSE(temp);
    EXPECT_EQ(temp.error(), "설정 파일 경로를 확인할 수 없습니다");
}

// Another program edits `.zshrc` at a chosen moment of the replacement.
struct ConflictCase {
    std::string_view name;
    // Stage at which the hook runs the edit.
    CleanupStage stage;
    std::string_view command; // Run by /bin/sh with the file as $1.
    // Whether the backup rename had already happened when the edit came.
    bool backup_replaced;
};

class CleanupConflict : public HomeFolder, public testing::WithParamInterface<ConflictCase> { };

void run_shell(std::string_view command, fs::path const& file)
{
    // The child runs the command through /bin/sh with "sh" as $0 and the file as $1. It exits with
    // 127 if exec fails.
    pid_t const pid = ::fork();
    if (pid == 0) {
        std::string const script(command);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), "sh", file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An assertion in a void helper only returns from the helper. The calling test records the
    // failure and carries on.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
}

TEST_P(CleanupConflict, StopsWithoutOverwritingTheEdit)
{
    auto const& test = GetParam();
    std::string const before = lines("{B}\nexport OPENAI_API_KEY=1\n{E}\n");
    write_bytes(zshrc(), before);
    std::string edited;
    // The hook fires only at the chosen stage. It captures the file right after the edit, so the
    // final check proves the edit survived.
    auto hook = [&](CleanupStage stage) {
        if (stage != test.stage)
            return;
        run_shell(test.command, zshrc());
        edited = read_file(zshrc());
    };

    Notes notes;
    testing::internal::CaptureStderr();
    auto outcome = clean_legacy_env_block(OPENAI, hook);
    // The failed outcome passes through the report. The report prints an English line to stderr
    // even when Korean notes are chosen, and adds one Korean note.
    auto result = report_legacy_cleanup(outcome, notes, store::Language::Korean);
    std::string const printed = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), CONFLICT);
    EXPECT_FALSE(result);
    EXPECT_EQ(printed, fmt::format("legacy environment cleanup failed: {}\n", CONFLICT));
    EXPECT_EQ(notes, Notes { "이전 버전 환경변수 정리에 실패했습니다." });
    EXPECT_EQ(read_file(zshrc()), edited);
    // A backup exists only if the edit came after the backup rename. In the same_bytes_new_inode
    // case, identical bytes under a replaced file still count as a conflict.
    EXPECT_EQ(fs::exists(backup()), test.backup_replaced);
    if (test.backup_replaced) {
        EXPECT_EQ(read_file(backup()), before);
    }
    // Temporary files are cleaned up on a conflict as well.
    EXPECT_FALSE(has_temporary_files(m_home.path()));
}

INSTANTIATE_TEST_SUITE_P(Moments, CleanupConflict,
    testing::Values(ConflictCase { "appended_before_temporary_files", CleanupStage::BeforeTemporaryFiles,
                        "printf 'alias x=y\\n' >> \"$1\"", false },
        ConflictCase { "appended_before_backup_rename", CleanupStage::BeforeBackupRename,
            "printf 'alias x=y\\n' >> \"$1\"", false },
        ConflictCase { "same_bytes_new_inode", CleanupStage::BeforeBackupRename,
            "cp \"$1\" \"$1.new\" && mv \"$1.new\" \"$1\"", false },
        ConflictCase { "removed_before_backup_rename", CleanupStage::BeforeBackupRename, "rm \"$1\"", false },
        ConflictCase {
            "appended_before_file_rename", CleanupStage::BeforeFileRename, "printf 'alias x=y\\n' >> \"$1\"", true }),
    [](auto const& info) { return std::string(info.param.name); });

struct NoteCase {
    // Selects English notes when true and Korean notes otherwise.
    bool english;
    std::vector<std::string> applied;
    // Notes expected to follow the existing "before" entry.
    Notes expected;
};

class CleanupNotes : public testing::TestWithParam<NoteCase> { };

TEST_P(CleanupNotes, FollowTheOutcome)
{
    Notes notes { "before" };
    LegacyEnvResult const outcome { GetParam().applied, {}, {}, "/h/.zshrc" };
    auto result = report_legacy_cleanup(
        outcome, notes, GetParam().english ? store::Language::English : store::Language::Korean);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, outcome);
    Notes expected { "before" };
    expected.insert(expected.end(), GetParam().expected.begin(), GetParam().expected.end());
    EXPECT_EQ(notes, expected);
}

// No removed names means no notes. Otherwise two notes are added: the names joined with ", ", then
// advice to open a new terminal or session.
INSTANTIATE_TEST_SUITE_P(Cases, CleanupNotes,
    testing::Values(NoteCase { true, {}, {} }, NoteCase { false, {}, {} },
        NoteCase { true, { "ANTHROPIC_BASE_URL", "ANTHROPIC_MODEL" },
            { "Also removed legacy environment variables: ANTHROPIC_BASE_URL, ANTHROPIC_MODEL.",
                "Previous values may remain in the current session. Open a new terminal or session before starting the "
                "CLI." } },
        NoteCase { false, { "OPENAI_API_KEY" },
            { "이전 버전 환경변수 OPENAI_API_KEY도 함께 제거했습니다.",
                "현재 세션에는 이전 값이 남아 있을 수 있으니 새 터미널/세션을 열어 CLI를 시작하세요." } }),
    [](auto const& info) {
        // Produces names such as english_2_names from the language and the number of names.
        return fmt::format("{}_{}_names", info.param.english ? "english" : "korean", info.param.applied.size());
    });

// A failed outcome prints its error to stderr, adds a single failure note and stays a failure.
TEST(CleanupNotes, FailureInEnglish)
{
    Notes notes;
    testing::internal::CaptureStderr();
    auto result = report_legacy_cleanup(fail("boom"), notes, store::Language::English);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "legacy environment cleanup failed: boom\n");
    EXPECT_FALSE(result);
    EXPECT_EQ(notes, Notes { "Could not clean up legacy environment variables." });
}

// Removing the only export deletes the whole block, leaving an empty file and both notes.
TEST_F(HomeFolder, EndToEndAddsBothNotes)
{
    write_bytes(zshrc(), lines("{B}\nexport OPENAI_API_KEY=1\n{E}\n"));
    Notes notes;
    auto result = clean_legacy_env(OPENAI, notes, store::Language::English);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->applied, OPENAI);
    EXPECT_EQ(notes.size(), 2U);
    EXPECT_EQ(read_file(zshrc()), "");
}

// Real failures: the home folder on a tiny tmpfs that is full or read-only (needs root to mount).
class CleanupOnTinyFileSystem : public testing::Test {
protected:
    // The tmpfs is mounted under a scratch folder. HOME is pointed at it only after the mount
    // succeeds, which is why both members are optional.
    void SetUp() override
    {
        m_mount.emplace(m_folder / "home");
        // Mounting needs root, so the test is skipped rather than failed when the mount is
        // missing.
        if (!m_mount->mounted())
            GTEST_SKIP() << "mounting a 64 KiB tmpfs needs root (running as uid " << ::geteuid() << ")";
        m_environment.emplace("HOME", m_mount->path().string());
    }

    fs::path zshrc() const { return m_mount->path() / ".zshrc"; }

    ScratchFolder m_folder;
    // Declared after m_folder so it is unmounted before the scratch folder is removed.
    std::optional<testing_support::TinyTmpfs> m_mount;
    std::optional<ScopedEnvironment> m_environment;
};

// A file of about 40 KiB on a 64 KiB tmpfs leaves no room for a 40 KiB backup copy, so the backup
// write hits ENOSPC.
TEST_F(CleanupOnTinyFileSystem, FullFileSystemLeavesFilesAndNoTemporaryFile)
{
    // Big enough that the file and one copy of it do not both fit.
    std::string const before = lines("{B}\nexport OPENAI_API_KEY=1\n{E}\n") + std::string(40 * 1024, '#') + "\n";
    write_bytes(zshrc(), before);
    auto result = clean_legacy_env_block(OPENAI);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), fmt::format("백업 임시 파일 쓰기 실패: {}", os_error(ENOSPC)));
    EXPECT_EQ(read_file(zshrc()), before);
    // The partly written backup temporary file is deleted, leaving only .zshrc.
    EXPECT_EQ(folder_names(m_mount->path()), std::set<std::string> { ".zshrc" });
}

// Once the mount is read-only, the first write step fails with EROFS: creating the backup's
// temporary file.
TEST_F(CleanupOnTinyFileSystem, ReadOnlyFileSystemRefusesTheBackup)
{
    std::string const before = lines("{B}\nexport OPENAI_API_KEY=1\n{E}\n");
    write_bytes(zshrc(), before);
    ASSERT_TRUE(m_mount->make_read_only()) << std::strerror(errno);
    auto result = clean_legacy_env_block(OPENAI);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), fmt::format("백업 임시 파일 생성 실패: {}", os_error(EROFS)));
    // The file is left exactly as it was.
    EXPECT_EQ(read_file(zshrc()), before);
}

} // namespace
} // namespace lumetra::config

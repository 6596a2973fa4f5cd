#include "config/safe_write.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/own_writes.hpp"
#include "platform/sha256.hpp"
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
using testing_support::ScopedUmask;
using testing_support::ScratchFolder;
using testing_support::write_bytes;

// The application's records (the digests of its own outputs, the journal of a change) live in its
// settings folder below HOME. The tests here count the calls of the tool files' own steps, so HOME
// names a file: there is no settings folder, and the records are left out as they are on a home
// that cannot hold them. The tests that need the records give HOME a folder of their own; the
// records' calls are counted in journal_test.cpp.
class NoSettingsFolder : public testing::Environment {
public:
    void SetUp() override { ::setenv("HOME", "/dev/null", 1); }
};
testing::Environment* const no_settings_folder = testing::AddGlobalTestEnvironment(new NoSettingsFolder);

TEST(SafeWrite, MissingPathReadsEmptyAndIsCreatedWithFolders)
{
    ScratchFolder folder;
    fs::path const target = folder / "a/b/settings.json";

    auto text = read_text_file(target);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "");
    auto exists = path_metadata(target);
    ASSERT_TRUE(exists) << exists.error();
    EXPECT_FALSE(*exists);
    auto snapshot = snapshot_file(target);
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(*snapshot, (FileSnapshot { target, std::nullopt }));

    auto written = write_with_backup(target, "{}\n");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, (ConfigWriteResult { target.string(), std::nullopt }));
    EXPECT_EQ(read_file(target), "{}\n");
    EXPECT_EQ(permission_bits(target), 0600);
    EXPECT_EQ(folder_names(target.parent_path()), std::set<std::string> { "settings.json" });
}

// The bits of an unchanged file it found, and how many times its bits are changed.
struct UnchangedCase {
    std::string_view name;
    mode_t mode;
    int mode_changes;
};

class UnchangedText : public testing::TestWithParam<UnchangedCase> { };

// An unchanged file is not written; its bits are restricted, and a file that is private already
// is not touched at all: a chmod that changes nothing would still stamp its change time.
TEST_P(UnchangedText, WritesNothingButRestrictsBits)
{
    ScratchFolder folder;
    fs::path const target = folder / "config.toml";
    write_bytes(target, "model = \"x\"\n", GetParam().mode);
    FaultInjectingFileSystem fs;

    auto written = write_with_backup(target, "model = \"x\"\n", fs);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, (ConfigWriteResult { target.string(), std::nullopt }));
    EXPECT_EQ(fs.calls(Call::CreateExclusive), 0);
    EXPECT_EQ(fs.calls(Call::Rename), 0);
    EXPECT_EQ(fs.calls(Call::ChangePermissions), GetParam().mode_changes);
    EXPECT_EQ(folder_names(folder.path()), std::set<std::string> { "config.toml" });
    EXPECT_EQ(permission_bits(target), 0600);
}

INSTANTIATE_TEST_SUITE_P(Modes, UnchangedText,
    testing::Values(UnchangedCase { "shared", 0644, 1 }, UnchangedCase { "private", 0600, 0 },
        UnchangedCase { "owner_read_only", 0400, 1 }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(SafeWrite, ChangeKeepsTheUsersTextInTheBackupAcrossOwnChanges)
{
    ScratchFolder folder;
    testing_support::ScopedEnvironment home { "HOME", (folder / "home").string() };
    fs::path const target = folder / "config.toml";
    write_bytes(target, "one\n", 0644);

    auto first = write_with_backup(target, "two\n");
    ASSERT_TRUE(first) << first.error();
    fs::path const backup = folder / "config.toml.lumetra.bak";
    EXPECT_EQ(*first, (ConfigWriteResult { target.string(), backup.string() }));
    EXPECT_EQ(read_file(target), "two\n");
    EXPECT_EQ(read_file(backup), "one\n");
    EXPECT_EQ(permission_bits(target), 0600);
    EXPECT_EQ(permission_bits(backup), 0600);

    // The file still holds our own output, so the backup keeps the user's text.
    auto second = write_with_backup(target, "three\n");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, (ConfigWriteResult { target.string(), backup.string() }));
    EXPECT_EQ(read_file(target), "three\n");
    EXPECT_EQ(read_file(backup), "one\n");

    // A change of the user's own is what the next backup holds.
    write_bytes(target, "mine\n", 0600);
    ASSERT_TRUE(write_with_backup(target, "four\n"));
    EXPECT_EQ(read_file(backup), "mine\n");
    EXPECT_FALSE(has_temporary_files(folder.path()));
}

TEST(SafeWrite, WithoutTheRecordOfOwnOutputsEveryChangeReplacesTheBackup)
{
    ScratchFolder folder;
    fs::path const record = folder / "home/Library/Application Support/lumetra-tool/written-digests.json";
    testing_support::ScopedEnvironment home { "HOME", (folder / "home").string() };
    fs::path const target = folder / "config.toml";
    fs::path const backup = folder / "config.toml.lumetra.bak";
    write_bytes(target, "one\n");
    ASSERT_TRUE(write_with_backup(target, "two\n"));
    ASSERT_TRUE(fs::exists(record));

    // Gone, or not readable as a record: the file counts as the user's.
    for (std::optional<std::string_view> const damage :
        { std::optional<std::string_view>(), std::optional<std::string_view>("{\"files\": 7") }) {
        fs::remove(record);
        if (damage)
            write_bytes(record, std::string(*damage));
        std::string const before = read_file(target);
        auto written = write_with_backup(target, before + "+");
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(read_file(backup), before);
    }
    EXPECT_EQ(read_file(target), "two\n++");
}

struct BackupCase {
    std::string_view target;
    std::string_view backup;
};

class BackupName : public testing::TestWithParam<BackupCase> { };

TEST_P(BackupName, FollowsTheExtensionRule)
{
    EXPECT_EQ(backup_path(fs::path(std::string(GetParam().target))).string(), GetParam().backup);
}

INSTANTIATE_TEST_SUITE_P(Cases, BackupName,
    testing::Values(BackupCase { "/h/.codex/config.toml", "/h/.codex/config.toml.lumetra.bak" },
        BackupCase { "/h/settings.json", "/h/settings.json.lumetra.bak" },
        BackupCase { "/h/credentials", "/h/credentials.cfg.lumetra.bak" },
        BackupCase { "/h/.hidden", "/h/.hidden.cfg.lumetra.bak" }, BackupCase { "/h/name.", "/h/name..lumetra.bak" },
        BackupCase { "/h/a.b.c", "/h/a.b.c.lumetra.bak" }, BackupCase { "/h/..foo", "/h/..foo.lumetra.bak" },
        BackupCase { "/h/dir.d/credentials", "/h/dir.d/credentials.cfg.lumetra.bak" },
        BackupCase { "/h/x.\xff", "/h/x.cfg.lumetra.bak" }, BackupCase { "relative", "relative.cfg.lumetra.bak" }));

// The rule above, seen on disk for the three shapes without an ordinary extension.
TEST(SafeWrite, BackupLandsBesideFilesWithoutOrdinaryExtension)
{
    ScratchFolder folder;
    for (std::string const name : { "credentials", ".hidden", "name." }) {
        write_bytes(folder / name, "old");
        auto written = write_with_backup(folder / name, "new");
        ASSERT_TRUE(written) << written.error();
        ASSERT_TRUE(written->backup);
        EXPECT_EQ(*written->backup, backup_path(folder / name).string());
        EXPECT_EQ(read_file(*written->backup), "old") << name;
    }
    EXPECT_EQ(folder_names(folder.path()),
        (std::set<std::string> { "credentials", "credentials.cfg.lumetra.bak", ".hidden", ".hidden.cfg.lumetra.bak",
            "name.", "name..lumetra.bak" }));
}

TEST(SafeWrite, SymbolicLinkTargetIsRewrittenAndLinkKept)
{
    ScratchFolder folder;
    fs::create_directories(folder / "home/.claude");
    fs::create_directories(folder / "dotfiles");
    fs::path const real = folder / "dotfiles/claude-settings.json";
    fs::path const link = folder / "home/.claude/settings.json";
    write_bytes(real, "{\"a\":1}\n");
    fs::create_symlink("../../dotfiles/claude-settings.json", link);

    auto resolved = resolve_symlink_target(link);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(*resolved, fs::canonical(real));
    auto text = read_text_file(link);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "{\"a\":1}\n");

    auto written = write_with_backup(link, "{\"a\":2}\n");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->path, fs::canonical(real).string());
    EXPECT_EQ(written->backup, (fs::canonical(real).string() + ".lumetra.bak"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), "{\"a\":2}\n");
    EXPECT_EQ(read_file(real.string() + ".lumetra.bak"), "{\"a\":1}\n");
    EXPECT_EQ(folder_names(folder / "home/.claude"), std::set<std::string> { "settings.json" });
    EXPECT_FALSE(has_temporary_files(folder / "dotfiles"));
}

TEST(SafeWrite, DanglingLinkIsRefusedAndNothingChanges)
{
    ScratchFolder folder;
    fs::path const link = folder / "settings.json";
    fs::create_symlink(folder / "missing.json", link);

    auto exists = path_metadata(link);
    ASSERT_TRUE(exists);
    EXPECT_TRUE(*exists);
    std::string const expected = fmt::format("{} 심볼릭 링크 대상 확인 실패: {}", link.string(), os_error(ENOENT));
    auto written = write_with_backup(link, "{}");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), expected);
    auto read = read_text_file(link);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), expected);
    EXPECT_EQ(folder_names(folder.path()), std::set<std::string> { "settings.json" });
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST(SafeWrite, LinkToFolderIsRefused)
{
    ScratchFolder folder;
    fs::create_directory(folder / "elsewhere");
    fs::path const link = folder / "config.toml";
    fs::create_symlink(folder / "elsewhere", link);

    auto written = write_with_backup(link, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(),
        fmt::format("{} 심볼릭 링크 대상이 일반 파일이 아닙니다: {}", link.string(),
            fs::canonical(folder / "elsewhere").string()));
    EXPECT_TRUE(fs::is_empty(folder / "elsewhere"));
}

TEST(SafeWrite, PathThroughAFileFailsItsStatusCheck)
{
    ScratchFolder folder;
    write_bytes(folder / "plain", "x");
    fs::path const inside = folder / "plain/config.toml";
    std::string const expected = fmt::format("{} 경로 정보 확인 실패: {}", inside.string(), os_error(ENOTDIR));

    auto exists = path_metadata(inside);
    ASSERT_FALSE(exists);
    EXPECT_EQ(exists.error(), expected);
    auto written = write_with_backup(inside, "y");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), expected);
}

TEST(SafeWrite, InvalidUtf8CannotBeReadOrRewritten)
{
    ScratchFolder folder;
    fs::path const target = folder / "opencode.json";
    write_bytes(target, "{\"name\":\"caf\xe9\"}", 0644);
    std::string const expected = fmt::format("{} 읽기 실패: stream did not contain valid UTF-8", target.string());

    auto read = read_text_file(target);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), expected);
    auto written = write_with_backup(target, "{}");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), expected);
    EXPECT_EQ(read_file(target), "{\"name\":\"caf\xe9\"}");
    EXPECT_EQ(folder_names(folder.path()), std::set<std::string> { "opencode.json" });
}

TEST(SafeWrite, PathShownWithReplacementCharacter)
{
    EXPECT_EQ(display_path(fs::path("/h/caf\xe9/x")), "/h/caf\xEF\xBF\xBD/x");
    EXPECT_EQ(display_path(fs::path("/h/\xe2\x82/x")), "/h/\xEF\xBF\xBD/x");
    EXPECT_EQ(display_path(fs::path("/h/설정")), "/h/설정");
}

TEST(AtomicWrite, HundredTakenTemporaryNamesFailAndAreLeftAlone)
{
    ScratchFolder folder;
    fs::path const target = folder / "config.toml";
    write_bytes(target, "old");
    FaultInjectingFileSystem fs;
    auto const clock = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'700'000'000'123'456'789));
    fs.set_clock(clock);
    fs.set_process_id(4242);
    // Each name is a live writer's: its lock is held.
    std::vector<testing_support::HeldByLiveWriter> writers;
    for (int attempt = 0; attempt < 100; ++attempt) {
        write_bytes(temporary_path(target, 4242, "1700000000123456789", attempt), fmt::format("taken {}", attempt));
        writers.emplace_back(temporary_path(target, 4242, "1700000000123456789", attempt));
    }
    EXPECT_EQ(temporary_path(target, 4242, "1700000000123456789", 7).filename(),
        ".config.toml.lumetra-4242-1700000000123456789-7.tmp");

    auto written = atomic_write(target, "new", fs);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), fmt::format("{} 임시 파일 생성 실패", target.string()));
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(folder_names(folder.path()).size(), 101U);
    EXPECT_EQ(read_file(temporary_path(target, 4242, "1700000000123456789", 99)), "taken 99");

    // With one name free, that attempt is the one used.
    fs::remove(temporary_path(target, 4242, "1700000000123456789", 99));
    ASSERT_TRUE(atomic_write(target, "new", fs));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(folder_names(folder.path()).size(), 100U);
}

TEST(AtomicWrite, PathWithoutParentIsRefused)
{
    for (std::string const path : { "", "/" }) {
        auto written = atomic_write(path, "x");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), fmt::format("{} 상위 디렉터리를 찾을 수 없습니다", path));
    }
}

TEST(AtomicWrite, ClockBeforeEpochIsAnError)
{
    ScratchFolder folder;
    FaultInjectingFileSystem fs;
    fs.set_clock(std::chrono::system_clock::time_point(std::chrono::seconds(-5)));
    auto written = atomic_write(folder / "a.json", "x", fs);
    ASSERT_FALSE(written);
    EXPECT_THAT(written.error(), testing::StartsWith((folder / "a.json").string() + " 임시 파일 시간 생성 실패: "));
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(AtomicWrite, ShortWritesStillWriteEverything)
{
    ScratchFolder folder;
    FaultInjectingFileSystem fs;
    fs.limit_write_size(7);
    std::string const text(1000, 'q');
    ASSERT_TRUE(atomic_write(folder / "a.json", text, fs));
    EXPECT_EQ(read_file(folder / "a.json"), text);
    EXPECT_GE(fs.calls(Call::WriteSome), 143);
}

TEST(AtomicWrite, InterruptedWriteIsRetried)
{
    ScratchFolder folder;
    FaultInjectingFileSystem fs;
    fs.fail(Call::WriteSome, 1, EINTR);
    ASSERT_TRUE(atomic_write(folder / "a.json", "whole", fs));
    EXPECT_EQ(read_file(folder / "a.json"), "whole");
}

struct StepFault {
    std::string_view name;
    Call call;
    int error;
    std::string_view detail; // Empty: the operating system's text for `error`.
    std::string_view message;
};

class AtomicWriteFault : public testing::TestWithParam<StepFault> { };

TEST_P(AtomicWriteFault, LeavesTargetWholeAndRemovesTemporaryFile)
{
    auto const& fault = GetParam();
    ScratchFolder folder;
    fs::path const target = folder / "config.toml";
    write_bytes(target, "old text\n", 0644);
    FaultInjectingFileSystem fs;
    fs.fail(fault.call, 1, fault.error);
    // A mask that takes the owner's write bit, so that the temporary file's bits are set again.
    ScopedUmask const mask(0277);

    auto written = atomic_write(target, "new text that is longer\n", fs);
    ASSERT_FALSE(written);
    std::string const detail = fault.detail.empty() ? os_error(fault.error) : std::string(fault.detail);
    EXPECT_EQ(written.error(), fmt::format(fmt::runtime(fault.message), target.string(), detail));
    EXPECT_EQ(read_file(target), "old text\n");
    EXPECT_EQ(folder_names(folder.path()), std::set<std::string> { "config.toml" });
}

INSTANTIATE_TEST_SUITE_P(Steps, AtomicWriteFault,
    testing::Values(StepFault { "create", Call::CreateExclusive, EACCES, "", "{} 임시 파일 생성 실패: {}" },
        StepFault { "fchmod", Call::ChangePermissionsOf, EPERM, "", "{} 안전한 쓰기 실패: {}" },
        StepFault { "write", Call::WriteSome, ENOSPC, "", "{} 안전한 쓰기 실패: {}" },
        StepFault { "write_zero", Call::WriteSome, 0, "failed to write whole buffer", "{} 안전한 쓰기 실패: {}" },
        StepFault { "sync", Call::Sync, EIO, "", "{} 안전한 쓰기 실패: {}" },
        StepFault { "rename", Call::Rename, EXDEV, "", "{} 안전한 쓰기 실패: {}" }),
    [](auto const& info) { return std::string(info.param.name); });

// The new file ends 0600 whatever the mask; its bits are set again only where the mask took some.
struct MaskCase {
    std::string_view name;
    mode_t mask;
    int mode_changes;
};

class WriteUnderMask : public testing::TestWithParam<MaskCase> { };

TEST_P(WriteUnderMask, EndsPrivateAndSetsTheBitsOnlyWhenNeeded)
{
    auto const& param = GetParam();
    ScratchFolder folder;
    fs::path const target = folder / "config.toml";
    FaultInjectingFileSystem fs;
    {
        ScopedUmask const mask(param.mask);
        auto written = atomic_write(target, "text\n", fs);
        ASSERT_TRUE(written) << written.error();
    }
    EXPECT_EQ(fs.calls(Call::ChangePermissionsOf), param.mode_changes);
    EXPECT_EQ(permission_bits(target), 0600);
    EXPECT_EQ(read_file(target), "text\n");
}

INSTANTIATE_TEST_SUITE_P(Masks, WriteUnderMask,
    testing::Values(MaskCase { "usual", 022, 0 }, MaskCase { "none", 0, 0 }, MaskCase { "owner_only", 077, 0 },
        MaskCase { "no_owner_write", 0277, 1 }, MaskCase { "no_owner_read", 0477, 1 }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(SafeWrite, FailedPermissionChangeOfUnchangedFileIsReported)
{
    ScratchFolder folder;
    fs::path const target = folder / "a.json";
    write_bytes(target, "same", 0644);
    FaultInjectingFileSystem fs;
    fs.fail(Call::ChangePermissions, 1, EPERM);
    auto written = write_with_backup(target, "same", fs);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), fmt::format("{} 권한 제한 실패: {}", target.string(), os_error(EPERM)));
    EXPECT_EQ(permission_bits(target), 0644);
}

TEST(SafeWrite, FailedFolderCreationNamesTheFolder)
{
    ScratchFolder folder;
    FaultInjectingFileSystem fs;
    fs.fail(Call::CreateDirectories, 1, EACCES);
    auto written = write_with_backup(folder / "x/y/a.json", "{}", fs);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), fmt::format("{} 생성 실패: {}", (folder / "x/y").string(), os_error(EACCES)));
}

TEST(SafeWrite, FailedTargetWriteKeepsTheNewBackup)
{
    ScratchFolder folder;
    fs::path const target = folder / "opencode.json";
    write_bytes(target, "old");
    FaultInjectingFileSystem fs;
    fs.fail(Call::Rename, 2, EIO); // The backup's rename succeeds, the target's fails.
    auto written = write_with_backup(target, "new", fs);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), fmt::format("{} 안전한 쓰기 실패: {}", target.string(), os_error(EIO)));
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(read_file(folder / "opencode.json.lumetra.bak"), "old");
    EXPECT_FALSE(has_temporary_files(folder.path()));
}

// A writer's look as a table can state it: "ours" marks the writer's own entries, "mine only" those
// only it writes; the values are the text's JSON, and a comment makes them incomplete.
OwnEntries marked_entries(std::string_view text)
{
    if (text.contains("mine only"))
        return OwnEntries::Certain;
    return text.contains("ours") ? OwnEntries::Some : OwnEntries::None;
}

std::optional<TextValues> json_values(std::string_view text)
{
    auto values = nlohmann::json::parse(text, nullptr, false, true);
    if (values.is_discarded())
        return std::nullopt;
    return TextValues { std::move(values), !text.contains("//") };
}

struct BackupRuleCase {
    std::string_view name;
    std::string_view old;
    std::optional<std::string_view> backup;
    std::optional<bool> decided;
    bool stays;
};

class BackupDecision : public testing::TestWithParam<BackupRuleCase> { };

TEST_P(BackupDecision, KeepsTheUsersTextAndMakesNoCopyOfOurs)
{
    auto const& test = GetParam();
    testing_support::EnvironmentGuard environment;
    ScratchFolder home; // No record of our own outputs: the texts alone decide.
    ::setenv("HOME", home.path().c_str(), 1);
    BackupRule rule { .own_entries = &marked_entries, .values = &json_values, .decided = test.decided };
    bool read = false;
    auto const read_backup = [&]() -> std::optional<std::string> {
        read = true;
        return test.backup ? std::optional<std::string>(*test.backup) : std::nullopt;
    };
    FaultInjectingFileSystem fs;
    EXPECT_EQ(
        backup_stays(home / "settings.json", test.old, rule, test.backup.has_value(), read_backup, fs), test.stays);
    if (!test.backup) {
        EXPECT_FALSE(read) << "no backup is there to read";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BackupDecision,
    testing::Values(
        BackupRuleCase { "only_ours_without_backup", R"({"p": "mine only"})", std::nullopt, std::nullopt, true },
        BackupRuleCase { "only_ours_with_backup", R"({"p": "mine only"})", R"({"a": 1})", std::nullopt, true },
        BackupRuleCase { "some_ours_without_backup", R"({"p": "ours"})", std::nullopt, std::nullopt, false },
        BackupRuleCase { "some_ours_with_backup", R"({"p": "ours"})", R"({"a": 1})", std::nullopt, true },
        BackupRuleCase { "users_text_without_backup", R"({"a": 1})", std::nullopt, std::nullopt, false },
        BackupRuleCase { "what_a_reset_left_of_the_backup", R"({"a": {"b": 1}})",
            R"({"a": {"b": 1, "key": "k"}, "c": 2})", std::nullopt, true },
        BackupRuleCase { "a_value_the_backup_lacks", R"({"a": {"b": 2}})", R"({"a": {"b": 1}})", std::nullopt, false },
        BackupRuleCase { "a_key_the_backup_lacks", R"({"a": 1, "d": 4})", R"({"a": 1})", std::nullopt, false },
        BackupRuleCase { "a_comment_of_the_users", "{\"a\": 1 // why\n}", R"({"a": 1})", std::nullopt, false },
        BackupRuleCase { "unreadable_backup", R"({"a": 1})", "not json", std::nullopt, false },
        BackupRuleCase { "decided_to_stay", R"({"a": 1, "d": 4})", R"({"a": 1})", true, true },
        BackupRuleCase { "decided_to_be_replaced", R"({"p": "mine only"})", std::nullopt, false, false }),
    [](auto const& info) { return std::string(info.param.name); });

// Two entries; the first file exists with an older backup, the second is new or existing.
struct TransactionFault {
    std::string_view name;
    bool second_exists;
    Call call;
    int occurrence; // Of that call, counted over the whole transaction.
    // The entries come with the snapshots their writer took, which the transaction takes over.
    bool writer_snapshots = false;
};

class TransactionRollback : public testing::TestWithParam<TransactionFault> { };

TEST_P(TransactionRollback, SecondWriteFailureRestoresEverything)
{
    auto const& fault = GetParam();
    ScratchFolder folder;
    fs::create_directories(folder / "catalogs");
    fs::path const first = folder / "catalogs/models.json";
    fs::path const second = folder / "config.toml";
    write_bytes(first, "catalog v1");
    write_bytes(backup_path(first), "catalog v0");
    if (fault.second_exists)
        write_bytes(second, "config v1");
    auto const before_catalogs = folder_names(folder / "catalogs");
    auto const before_root = folder_names(folder.path());
    std::vector<FileWrite> entries { { first, "catalog v2" }, { second, "config v2" } };
    if (fault.writer_snapshots) {
        for (auto& entry : entries) {
            auto found = snapshot_file(entry.path);
            ASSERT_TRUE(found) << found.error();
            entry.found = std::move(*found);
        }
    }
    FaultInjectingFileSystem fs;
    fs.fail(fault.call, fault.occurrence, EIO);

    auto written = write_file_transaction(std::move(entries), fs);
    ASSERT_FALSE(written);
    fs::path const failed_file = fault.second_exists && fault.occurrence == 3 ? backup_path(second) : second;
    EXPECT_EQ(written.error(), fmt::format("{} 안전한 쓰기 실패: {}", failed_file.string(), os_error(EIO)));
    EXPECT_EQ(read_file(first), "catalog v1");
    EXPECT_EQ(read_file(backup_path(first)), "catalog v0");
    if (fault.second_exists) {
        EXPECT_EQ(read_file(second), "config v1");
    }
    EXPECT_EQ(folder_names(folder / "catalogs"), before_catalogs);
    EXPECT_EQ(folder_names(folder.path()), before_root);
}

INSTANTIATE_TEST_SUITE_P(Cases, TransactionRollback,
    testing::Values(TransactionFault { "new_second_rename", false, Call::Rename, 3 },
        TransactionFault { "new_second_sync", false, Call::Sync, 3 },
        TransactionFault { "existing_second_backup", true, Call::Rename, 3 },
        TransactionFault { "existing_second_target", true, Call::Rename, 4 },
        TransactionFault { "existing_second_target_write", true, Call::WriteSome, 4 },
        TransactionFault { "snapshots_new_second_rename", false, Call::Rename, 3, true },
        TransactionFault { "snapshots_existing_second_backup", true, Call::Rename, 3, true },
        TransactionFault { "snapshots_existing_second_target", true, Call::Rename, 4, true }),
    [](auto const& info) { return std::string(info.param.name); });

// A writer that has read its file already hands the text over: the transaction compares, backs up
// and would roll back with it, and reads no target again. A backup that stays is not read either;
// one that is replaced is, since a rollback must put it back.
TEST(Transaction, TakesTheWritersSnapshotsAndReadsOnlyBackupsItReplaces)
{
    ScratchFolder folder;
    write_bytes(folder / "kept.json", "kept old");
    write_bytes(folder / "kept.json.lumetra.bak", "the user's original");
    write_bytes(folder / "replaced.json", "replaced old");
    write_bytes(folder / "replaced.json.lumetra.bak", "older backup");
    std::vector<FileWrite> entries { { folder / "kept.json", "kept new", decided_backup_rule(true) },
        { folder / "replaced.json", "replaced new", decided_backup_rule(false) }, { folder / "new.json", "new" } };
    for (auto& entry : entries) {
        auto found = snapshot_file(entry.path);
        ASSERT_TRUE(found) << found.error();
        entry.found = std::move(*found);
    }
    FaultInjectingFileSystem fs;

    auto written = write_file_transaction(std::move(entries), fs);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(fs.calls(Call::ReadAll), 1); // replaced.json.lumetra.bak
    EXPECT_EQ(read_file(folder / "kept.json"), "kept new");
    EXPECT_EQ(read_file(folder / "kept.json.lumetra.bak"), "the user's original");
    EXPECT_EQ(read_file(folder / "replaced.json"), "replaced new");
    EXPECT_EQ(read_file(folder / "replaced.json.lumetra.bak"), "replaced old");
    EXPECT_EQ(read_file(folder / "new.json"), "new");
    EXPECT_EQ(written->at(0).backup, (folder / "kept.json.lumetra.bak").string());
    EXPECT_EQ(written->at(2).backup, std::nullopt);
}

// What a writer saw in its file counts only for the text it read: a write that reads the file
// itself decides by that text.
TEST(WriteWithBackup, WhatTheWriterSawCountsOnlyWithItsSnapshot)
{
    for (bool const with_snapshot : { false, true }) {
        ScratchFolder folder;
        fs::path const target = folder / "settings.json";
        write_bytes(target, "the user's text");
        BackupRule rule;
        rule.seen = OwnEntries::Certain;
        auto found = snapshot_file(target);
        ASSERT_TRUE(found) << found.error();
        WriteProgress progress;
        auto written = write_with_backup(target, "new", rule, platform::file_system(), progress, nullptr,
            with_snapshot ? std::optional<FoundFile>(FoundFile { found->path, found->previous }) : std::nullopt);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(read_file(target), "new");
        // Certain: the text is ours, no backup of it; otherwise the user's text is kept.
        EXPECT_EQ(fs::exists(backup_path(target)), !with_snapshot) << with_snapshot;
    }
}

TEST(Transaction, WritesAllEntriesInOrder)
{
    ScratchFolder folder;
    write_bytes(folder / "b.json", "b old");
    write_bytes(folder / "c.json", "c same");
    auto written = write_file_transaction(
        { { folder / "a.json", "a new" }, { folder / "b.json", "b new" }, { folder / "c.json", "c same" } });
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written,
        (std::vector<ConfigWriteResult> { { (folder / "a.json").string(), std::nullopt },
            { (folder / "b.json").string(), (folder / "b.json.lumetra.bak").string() },
            { (folder / "c.json").string(), std::nullopt } }));
    EXPECT_EQ(read_file(folder / "a.json"), "a new");
    EXPECT_EQ(read_file(folder / "b.json"), "b new");
    EXPECT_EQ(read_file(folder / "b.json.lumetra.bak"), "b old");
}

// The record of own outputs is written once for a change, and before the first of its files is
// renamed into place it already names every new text, as a single write names its own: a process
// killed after any rename still knows that file as its own.
TEST(Transaction, NotesEveryOutputOnceBeforeTheFirstRename)
{
    ScratchFolder folder;
    testing_support::ScopedEnvironment home { "HOME", (folder / "home").string() };
    fs::path const record = folder / "home/Library/Application Support/lumetra-tool/written-digests.json";
    std::vector<fs::path> const targets { folder / "a.json", folder / "b.json", folder / "c.json" };
    std::vector<std::string> const texts { "a new", "b new", "c new" };
    FaultInjectingFileSystem fs;
    // Before each rename: which of the files are in place, and what the record says then.
    std::vector<std::pair<std::size_t, std::string>> seen;
    fs.before(Call::Rename, [&] {
        std::size_t in_place = 0;
        for (auto const& target : targets)
            in_place += fs::exists(target) ? 1 : 0;
        seen.emplace_back(in_place, fs::exists(record) ? read_file(record) : std::string());
    });
    std::vector<FileWrite> entries;
    for (std::size_t index = 0; index < targets.size(); ++index)
        entries.push_back(FileWrite { targets[index], texts[index] });

    auto written = write_file_transaction(std::move(entries), fs);
    ASSERT_TRUE(written) << written.error();
    // The journal, the record, then the three files.
    ASSERT_EQ(seen.size(), 5U);
    EXPECT_EQ(seen[2].first, 0U);
    for (std::size_t index = 0; index < targets.size(); ++index) {
        EXPECT_THAT(seen[2].second, testing::HasSubstr(platform::sha256_hex(texts[index]))) << index;
        EXPECT_TRUE(holds_own_output(targets[index], texts[index], fs)) << index;
    }
    EXPECT_EQ(seen[4].second, read_file(record));
}

TEST(Transaction, IncompleteRollbackListsEveryFailure)
{
    ScratchFolder folder;
    fs::path const first = folder / "a.json";
    fs::path const second = folder / "b.json";
    write_bytes(first, "a1");
    FaultInjectingFileSystem fs;
    fs.fail_from(Call::Rename, 3, EIO); // The second target's rename and every rename of the rollback.

    auto written = write_file_transaction({ { first, "a2" }, { second, "b2" } }, fs);
    ASSERT_FALSE(written);
    std::string const error = os_error(EIO);
    EXPECT_EQ(written.error(),
        fmt::format("{0} 안전한 쓰기 실패: {1}; rollback incomplete: {2} 안전한 쓰기 실패: {1}", second.string(), error,
            first.string()));
    // The first file could not be put back; its backup (absent before) is gone again.
    EXPECT_EQ(read_file(first), "a2");
    EXPECT_FALSE(fs::exists(backup_path(first)));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_FALSE(has_temporary_files(folder.path()));
}

struct DuplicateCase {
    std::string_view name;
    std::string_view first;
    std::string_view second;
};

class TransactionDuplicate : public testing::TestWithParam<DuplicateCase> { };

TEST_P(TransactionDuplicate, RefusedBeforeAnythingIsWritten)
{
    ScratchFolder folder;
    fs::create_directory(folder / "d");
    write_bytes(folder / "d/a.json", "a");
    fs::create_symlink(folder / "d/a.json", folder / "link.json");
    fs::create_symlink("d/a.json", folder / "relative-link.json");
    auto const before = folder_names(folder / "d");

    auto written = write_file_transaction(
        { { folder / std::string(GetParam().first), "one" }, { folder / std::string(GetParam().second), "two" } });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Catalog transaction paths must not refer to the same file");
    EXPECT_EQ(read_file(folder / "d/a.json"), "a");
    EXPECT_EQ(folder_names(folder / "d"), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, TransactionDuplicate,
    testing::Values(DuplicateCase { "same", "d/a.json", "d/a.json" },
        DuplicateCase { "repeated_separator", "d/a.json", "d//a.json" },
        DuplicateCase { "single_dot", "d/./a.json", "d/a.json" },
        DuplicateCase { "through_link", "d/a.json", "link.json" },
        DuplicateCase { "two_links", "link.json", "relative-link.json" },
        DuplicateCase { "backup_of_other", "d/a.json.lumetra.bak", "d/a.json" },
        DuplicateCase { "other_is_backup", "d/a.json", "d/a.json.lumetra.bak" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(Transaction, SnapshotErrorStopsBeforeWriting)
{
    ScratchFolder folder;
    fs::create_symlink(folder / "nowhere", folder / "b.json");
    auto written = write_file_transaction({ { folder / "a.json", "a" }, { folder / "b.json", "b" } });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(),
        fmt::format("{} 심볼릭 링크 대상 확인 실패: {}", (folder / "b.json").string(), os_error(ENOENT)));
    EXPECT_FALSE(fs::exists(folder / "a.json"));
}

// The folder is flushed after the rename only for durability; the file is already replaced by then.
TEST(AtomicWrite, FailedFolderFlushDoesNotFailTheWrite)
{
    ScratchFolder folder;
    FaultInjectingFileSystem fs;
    fs.fail(Call::SyncFolder, 1, EIO);
    ASSERT_TRUE(atomic_write(folder / "a.json", "new", fs));
    EXPECT_EQ(fs.calls(Call::SyncFolder), 1);
    EXPECT_EQ(read_file(folder / "a.json"), "new");
}

// Writers that do not pass a file system use the installed one, so their tests can make them fail.
TEST(SafeWrite, InstalledFileSystemReachesCallersThatPassNone)
{
    ScratchFolder folder;
    write_bytes(folder / "config.toml", "old");
    FaultInjectingFileSystem fs;
    fs.fail(Call::Rename, 2, EIO);
    {
        platform::FileSystemOverride installed(fs);
        auto written = write_file_transaction({ { folder / "config.toml", "new" } });
        ASSERT_FALSE(written);
        EXPECT_EQ(
            written.error(), fmt::format("{} 안전한 쓰기 실패: {}", (folder / "config.toml").string(), os_error(EIO)));
    }
    EXPECT_EQ(read_file(folder / "config.toml"), "old");
    EXPECT_FALSE(fs::exists(folder / "config.toml.lumetra.bak"));
    ASSERT_TRUE(write_with_backup(folder / "config.toml", "new"));
    // Two renames of the failed write; the rollback removes the new backup and leaves the file that
    // was never replaced alone.
    EXPECT_EQ(fs.calls(Call::Rename), 2);
}

// A text staged a piece at a time: the pieces joined, its size and the digest of the whole.
Result<StagedText> stage_in_pieces(
    fs::path const& target, std::vector<std::string> const& pieces, platform::FileSystem& fs = platform::file_system())
{
    LUMETRA_TRY(staging, StagingWrite::open(target, fs));
    for (auto const& piece : pieces)
        LUMETRA_TRY_STEP(staging->write(piece));
    return std::move(*staging).finish();
}

std::string joined(std::vector<std::string> const& pieces)
{
    std::string whole;
    for (auto const& piece : pieces)
        whole += piece;
    return whole;
}

std::vector<std::string> catalog_pieces()
{
    std::vector<std::string> pieces;
    for (int index = 0; index < 40; ++index)
        pieces.push_back(fmt::format("{{\"piece\": {}, \"fill\": \"{}\"}}\n", index, std::string(5000 + index, 'x')));
    return pieces;
}

TEST(StagingWrite, PiecesMakeOneSyncedPrivateFileWithTheirDigest)
{
    ScratchFolder folder;
    fs::path const target = folder / "models.json";
    auto const pieces = catalog_pieces();
    FaultInjectingFileSystem fs;
    fs.limit_write_size(777); // Writes cut short go on where they stopped.

    auto staged = stage_in_pieces(target, pieces, fs);
    ASSERT_TRUE(staged) << staged.error();
    std::string const whole = joined(pieces);
    EXPECT_EQ(staged->size, whole.size());
    EXPECT_EQ(staged->digest, platform::sha256_hex(whole));
    EXPECT_EQ(read_file(staged->file.temporary()), whole);
    EXPECT_EQ(permission_bits(staged->file.temporary()), 0600);
    EXPECT_EQ(staged->file.temporary().parent_path(), folder.path());
    EXPECT_EQ(fs.calls(Call::Sync), 1);
    EXPECT_FALSE(fs::exists(target));

    ASSERT_TRUE(put_staged_in_place(target, staged->file));
    EXPECT_EQ(read_file(target), whole);
    EXPECT_FALSE(has_temporary_files(folder.path()));
}

// A file system that notes where the writing out of a staged file was started.
class WritebackNotes : public FaultInjectingFileSystem {
public:
    void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) noexcept override
    {
        ranges.emplace_back(offset, length);
        FaultInjectingFileSystem::start_writeback(fd, offset, length);
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
};

// A large staged text is written out to the device as it comes, every few megabytes, each range once.
TEST(StagingWrite, StartsWritingOutAsThePiecesCome)
{
    ScratchFolder folder;
    std::vector<std::string> pieces(10, std::string(std::size_t { 1 } << 20, 'm'));
    pieces.push_back("end");
    WritebackNotes fs;

    auto staged = stage_in_pieces(folder / "models.json", pieces, fs);
    ASSERT_TRUE(staged) << staged.error();
    std::uint64_t const step = std::uint64_t { 4 } << 20;
    EXPECT_EQ(fs.ranges, (std::vector<std::pair<std::uint64_t, std::uint64_t>> { { 0, step }, { step, step } }));
    EXPECT_EQ(fs.calls(Call::Sync), 1);
    EXPECT_EQ(read_file(staged->file.temporary()), joined(pieces));
}

struct StagingFault {
    char const* name;
    Call call;
    int occurrence;
    char const* text; // The failure's text after the path.
};

class StagingWriteFault : public testing::TestWithParam<StagingFault> { };

// Whichever step fails, the failure has the text of staging the whole text, and no temporary file
// is left.
TEST_P(StagingWriteFault, FailsWithTheWholeWritesTextAndLeavesNoTemporaryFile)
{
    auto const& fault = GetParam();
    ScratchFolder folder;
    fs::path const target = folder / "models.json";
    write_bytes(target, "old");
    FaultInjectingFileSystem fs;
    fs.fail(fault.call, fault.occurrence, fault.call == Call::WriteSome && fault.occurrence == 3 ? 0 : ENOSPC);
    // A mask that takes the owner's write bit, so that the staged file's bits are set again.
    ScopedUmask const mask(0277);

    auto staged = stage_in_pieces(target, catalog_pieces(), fs);
    ASSERT_FALSE(staged);
    std::string const error
        = fault.call == Call::WriteSome && fault.occurrence == 3 ? "failed to write whole buffer" : os_error(ENOSPC);
    EXPECT_EQ(staged.error(), fmt::format("{} {}{}", target.string(), fault.text, error));
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(folder_names(folder.path()), std::set<std::string> { "models.json" });
}

INSTANTIATE_TEST_SUITE_P(Steps, StagingWriteFault,
    testing::Values(StagingFault { "create", Call::CreateExclusive, 1, "임시 파일 생성 실패: " },
        StagingFault { "mode", Call::ChangePermissionsOf, 1, "안전한 쓰기 실패: " },
        StagingFault { "first_piece", Call::WriteSome, 1, "안전한 쓰기 실패: " },
        StagingFault { "later_piece", Call::WriteSome, 17, "안전한 쓰기 실패: " },
        StagingFault { "piece_accepts_nothing", Call::WriteSome, 3, "안전한 쓰기 실패: " },
        StagingFault { "sync", Call::Sync, 1, "안전한 쓰기 실패: " }),
    [](auto const& info) { return std::string(info.param.name); });

// A staged entry whose file holds its text already (the same size and digest) is not rewritten:
// the staged file goes, the file only becomes 0600, and nothing else is written.
TEST(Transaction, StagedEntryThatTheFileHoldsIsNotRewritten)
{
    ScratchFolder folder;
    fs::path const target = folder / "models.json";
    auto const pieces = catalog_pieces();
    write_bytes(target, joined(pieces), 0644);
    auto staged = stage_in_pieces(target, pieces);
    ASSERT_TRUE(staged) << staged.error();
    FileWrite entry { target, {} };
    entry.staged = std::make_shared<std::optional<StagedText>>(std::move(*staged));
    FaultInjectingFileSystem fs;

    auto written = write_file_transaction({ std::move(entry) }, fs);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->at(0), (ConfigWriteResult { target.string(), std::nullopt }));
    EXPECT_EQ(fs.calls(Call::Rename), 0);
    EXPECT_EQ(fs.calls(Call::CreateExclusive), 0);
    EXPECT_EQ(read_file(target), joined(pieces));
    EXPECT_EQ(permission_bits(target), 0600);
    EXPECT_EQ(folder_names(folder.path()), std::set<std::string> { "models.json" });
}

// The same size is not enough: a file of that size with other bytes gets the staged text, its old
// text kept in the backup.
TEST(Transaction, StagedEntryOfTheSameSizeButOtherBytesReplacesTheFile)
{
    ScratchFolder folder;
    fs::path const target = folder / "models.json";
    auto const pieces = catalog_pieces();
    std::string other = joined(pieces);
    other[other.size() / 2] = 'y';
    write_bytes(target, other);
    auto staged = stage_in_pieces(target, pieces);
    ASSERT_TRUE(staged) << staged.error();
    FileWrite entry { target, {} };
    entry.staged = std::make_shared<std::optional<StagedText>>(std::move(*staged));

    auto written = write_file_transaction({ std::move(entry) });
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_file(target), joined(pieces));
    EXPECT_EQ(read_file(backup_path(target)), other);
    EXPECT_EQ(permission_bits(target), 0600);
    EXPECT_FALSE(has_temporary_files(folder.path()));
}

// A change whose later entry fails puts the staged entry's file back and removes its staged file.
TEST(Transaction, StagedEntryIsRolledBackAndRemovedWhenALaterWriteFails)
{
    ScratchFolder folder;
    fs::path const target = folder / "models.json";
    fs::path const config = folder / "config.toml";
    write_bytes(target, "catalog v1");
    write_bytes(config, "config v1");
    auto const before = folder_names(folder.path());
    // Staged through the same file system: the staged file is renamed by the one that made it.
    FaultInjectingFileSystem fs;
    auto staged = stage_in_pieces(target, catalog_pieces(), fs);
    ASSERT_TRUE(staged) << staged.error();
    FileWrite entry { target, {} };
    entry.staged = std::make_shared<std::optional<StagedText>>(std::move(*staged));
    // The catalog's backup and the catalog, then config.toml's backup and config.toml.
    fs.fail(Call::Rename, 4, EIO);

    auto written = write_file_transaction({ std::move(entry), FileWrite { config, "config v2" } }, fs);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), fmt::format("{} 안전한 쓰기 실패: {}", config.string(), os_error(EIO)));
    EXPECT_EQ(read_file(target), "catalog v1");
    EXPECT_EQ(read_file(config), "config v1");
    EXPECT_EQ(folder_names(folder.path()), before);
}

// A change that fails before anything is written (two entries naming one file) removes the staged
// file it was handed.
TEST(Transaction, StagedEntryOfARefusedChangeIsRemoved)
{
    ScratchFolder folder;
    fs::path const target = folder / "models.json";
    auto staged = stage_in_pieces(target, catalog_pieces());
    ASSERT_TRUE(staged) << staged.error();
    FileWrite entry { target, {} };
    entry.staged = std::make_shared<std::optional<StagedText>>(std::move(*staged));

    auto written = write_file_transaction({ std::move(entry), FileWrite { target, "other" } });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Catalog transaction paths must not refer to the same file");
    EXPECT_TRUE(folder_names(folder.path()).empty());
}

} // namespace
} // namespace lumetra::config

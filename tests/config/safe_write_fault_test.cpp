// Real system calls failing under the safe-write layer: a file system that fills up and one that is
// read-only. Both are tiny tmpfs mounts, which need root; elsewhere the tests say why they skip.

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/safe_write.hpp"
#include "support/file_fixture.hpp"
#include "support/scratch_environment.hpp"

namespace lumetra::config {
namespace {

namespace fs = std::filesystem;
using testing_support::folder_names;
using testing_support::os_error;
using testing_support::read_file;
using testing_support::ScratchFolder;
using testing_support::TinyTmpfs;
using testing_support::write_bytes;

class RealFault : public testing::Test {
protected:
    void SetUp() override
    {
        // The mount point is the "mnt" subfolder of m_folder, so the transaction test can use
        // m_folder itself as an ordinary disk next to the tmpfs.
        m_mount.emplace(m_folder / "mnt");
        if (!m_mount->mounted())
            GTEST_SKIP() << "mounting a 64 KiB tmpfs needs root (running as uid " << ::geteuid()
                         << "); real full and read-only file systems are not exercised here";
    }

    fs::path mounted(fs::path const& relative) const { return m_mount->path() / relative; }

    ScratchFolder m_folder;
    // This is declared after m_folder, so it is destroyed before the scratch folder that holds its
    // mount point.
    std::optional<TinyTmpfs> m_mount;
};

TEST_F(RealFault, FullFileSystemLeavesTargetWholeAndNoTemporaryFile)
{
    fs::path const target = mounted("config.toml");
    write_bytes(target, "model = \"old\"\n");
    // At 256 KiB, the text is four times the 64 KiB mount, so writing it must fail with ENOSPC.
    std::string const huge(256 * 1024, 'x');

    auto written = atomic_write(target, huge);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), fmt::format("{} 안전한 쓰기 실패: {}", target.string(), os_error(ENOSPC)));
    EXPECT_EQ(read_file(target), "model = \"old\"\n");
    // Only the target is left on the mount, so the failed write also removed its temporary file.
    EXPECT_EQ(folder_names(m_mount->path()), std::set<std::string> { "config.toml" });
}

TEST_F(RealFault, FullFileSystemAfterBackupKeepsBackupAndTarget)
{
    fs::path const target = mounted("settings.json");
    write_bytes(target, "{\"old\":true}\n");
    std::string const huge(256 * 1024, 'y');

    // The small backup of the old text fits on the mount, and then the huge text runs out of
    // space.
    auto written = write_with_backup(target, huge);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), fmt::format("{} 안전한 쓰기 실패: {}", target.string(), os_error(ENOSPC)));
    EXPECT_EQ(read_file(target), "{\"old\":true}\n");
    // After the target write fails, the backup made just before it stays in place with the old
    // text.
    EXPECT_EQ(read_file(mounted("settings.json.lumetra.bak")), "{\"old\":true}\n");
    EXPECT_EQ(folder_names(m_mount->path()), (std::set<std::string> { "settings.json", "settings.json.lumetra.bak" }));
}

// The first entry lives on an ordinary disk, the second on the full tmpfs: the first is put back.
TEST_F(RealFault, TransactionAcrossFileSystemsRollsBackTheFirstEntry)
{
    fs::path const first = m_folder / "lumetra-models-state.json";
    fs::path const second = mounted("lumetra-models.json");
    write_bytes(first, "{\"v\":1}");
    write_bytes(second, "[1]");
    std::string const huge(256 * 1024, 'z');

    // The first entry is written on the ordinary disk, and the second fails on the full tmpfs.
    // That failure rolls the first entry back.
    auto written = write_file_transaction({ { first, "{\"v\":2}" }, { second, huge } });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), fmt::format("{} 안전한 쓰기 실패: {}", second.string(), os_error(ENOSPC)));
    EXPECT_EQ(read_file(first), "{\"v\":1}");
    // Neither file had a backup before the transaction, so the rollback removes the backups it
    // made.
    EXPECT_FALSE(fs::exists(backup_path(first)));
    EXPECT_EQ(read_file(second), "[1]");
    EXPECT_FALSE(fs::exists(backup_path(second)));
    EXPECT_EQ(folder_names(m_mount->path()), std::set<std::string> { "lumetra-models.json" });
    // "mnt" is the tmpfs mount point, so it is the only extra name in the scratch folder.
    EXPECT_EQ(folder_names(m_folder.path()), (std::set<std::string> { "lumetra-models-state.json", "mnt" }));
}

TEST_F(RealFault, ReadOnlyFileSystemRefusesTheTemporaryFile)
{
    fs::path const target = mounted("opencode.json");
    // The file is made 0644 before remounting, so the later unchanged write still has to restrict
    // its bits, and that change is refused.
    write_bytes(target, "{}", 0644);
    ASSERT_TRUE(m_mount->make_read_only()) << std::strerror(errno);

    auto written = write_with_backup(target, "{\"model\":\"m\"}");
    ASSERT_FALSE(written);
    // The first step refused is creating the temporary file for the backup, so the error names the
    // backup path and not the target.
    EXPECT_EQ(written.error(),
        fmt::format("{} 임시 파일 생성 실패: {}", mounted("opencode.json.lumetra.bak").string(), os_error(EROFS)));
    EXPECT_EQ(read_file(target), "{}");
    EXPECT_EQ(folder_names(m_mount->path()), std::set<std::string> { "opencode.json" });

    // An unchanged file is not rewritten, but its bits cannot be restricted there either.
    auto unchanged = write_with_backup(target, "{}");
    ASSERT_FALSE(unchanged);
    // With no change, the only step left is restricting the bits, and the read-only mount refuses
    // it with EROFS.
    EXPECT_EQ(unchanged.error(), fmt::format("{} 권한 제한 실패: {}", target.string(), os_error(EROFS)));
}

TEST_F(RealFault, ReadOnlyFileSystemRefusesNewFolders)
{
    ASSERT_TRUE(m_mount->make_read_only()) << std::strerror(errno);
    auto written = write_with_backup(mounted("model-catalogs/lumetra-models.json"), "[]");
    ASSERT_FALSE(written);
    // The missing parent folder is created first, so the error names the folder and not the file.
    EXPECT_EQ(written.error(), fmt::format("{} 생성 실패: {}", mounted("model-catalogs").string(), os_error(EROFS)));
}

} // namespace
} // namespace lumetra::config

/*
 * Tests how paths are compared and how target files are read. same_path is checked in both
 * directions over a table of lexical cases. The FoundTargets fixture pairs a scratch folder with a
 * fault-injecting file system. The tests use it to count symlink-status, status and open calls, to
 * run a hook before an open, or to make an open fail with a chosen errno.
 */
#include "config/text_file.hpp"

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "config/file_transaction.hpp"
#include "support/fault_injecting_file_system.hpp"
#include "support/file_fixture.hpp"
#include "support/scratch_environment.hpp"

namespace lumetra::config {
namespace {

struct SamePathCase {
    std::string_view left;
    std::string_view right;
    bool same;
};

class SamePath : public testing::TestWithParam<SamePathCase> { };

TEST_P(SamePath, ComparesComponentByComponent)
{
    // Each pair is checked in both orders, so the comparison must also be symmetric.
    auto const& [left, right, same] = GetParam();
    EXPECT_EQ(same_path(std::string(left), std::string(right)), same) << left << " / " << right;
    EXPECT_EQ(same_path(std::string(right), std::string(left)), same) << right << " / " << left;
}

// Repeated and trailing slashes and "." parts compare equal. A leading "./", ".." and the empty
// path are compared as written: "/a/../b" is not "/b" and "" is not ".".
INSTANTIATE_TEST_SUITE_P(Cases, SamePath,
    testing::Values(SamePathCase { "/a/b", "/a/b", true }, SamePathCase { "/a//b/", "/a/b", true },
        SamePathCase { "/a/./b", "/a/b", true }, SamePathCase { "a/b", "/a/b", false },
        SamePathCase { "./a", "a", false }, SamePathCase { "./a", "./a/.", true }, SamePathCase { ".", "./", true },
        SamePathCase { "/", "//", true }, SamePathCase { "/a/b", "/a/b/c", false },
        SamePathCase { "/a/../b", "/b", false }, SamePathCase { "", ".", false }, SamePathCase { "", "", true },
        SamePathCase { "/a/bc", "/a/b/c", false }));

using testing_support::FaultInjectingFileSystem;
using Call = FaultInjectingFileSystem::Call;
namespace fs = std::filesystem;

class FoundTargets : public testing::Test {
protected:
    testing_support::ScratchFolder m_folder;
    FaultInjectingFileSystem m_fs;

    // Builds a path inside the per-test scratch folder.
    fs::path at(std::string_view name) const { return m_folder.path() / name; }
};

TEST_F(FoundTargets, AFileIsLookedAtOnceBeforeItIsRead)
{
    testing_support::write_bytes(at("config.toml"), "model = \"a\"\n");
    auto const snapshot = snapshot_file(at("config.toml"), m_fs);
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->path, at("config.toml"));
    EXPECT_EQ(snapshot->previous, std::optional<std::string>("model = \"a\"\n"));
    // A snapshot is expected to use one symlink-status look, no following status call and one
    // open.
    EXPECT_EQ(m_fs.calls(Call::SymlinkStatus), 1);
    EXPECT_EQ(m_fs.calls(Call::Status), 0);
    EXPECT_EQ(m_fs.calls(Call::OpenForReading), 1);

    auto const text = read_existing_text_file(at("config.toml"), m_fs);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, std::optional<std::string>("model = \"a\"\n"));
    // Call counts are cumulative, so the second read adds exactly one more look.
    EXPECT_EQ(m_fs.calls(Call::SymlinkStatus), 2);
    EXPECT_EQ(m_fs.calls(Call::Status), 0);
}

TEST_F(FoundTargets, ALinkIsFollowedToItsFileAndAMissingFileIsNotRead)
{
    testing_support::write_bytes(at("real.json"), "{}");
    fs::create_symlink(at("real.json"), at("link.json"));
    auto const linked = snapshot_file(at("link.json"), m_fs);
    ASSERT_TRUE(linked) << linked.error();
    // Through a link, the recorded path is the canonical target rather than the link itself.
    EXPECT_EQ(linked->path, fs::canonical(at("real.json")));
    EXPECT_EQ(linked->previous, std::optional<std::string>("{}"));

    // Saving the open count lets the missing-file case prove it opened nothing.
    int const opened = m_fs.calls(Call::OpenForReading);
    auto const missing = snapshot_file(at("missing.json"), m_fs);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(missing->path, at("missing.json"));
    // An empty optional marks a missing file, which differs from an existing empty file.
    EXPECT_FALSE(missing->previous);
    EXPECT_EQ(m_fs.calls(Call::OpenForReading), opened);
    // read_text_file turns a missing file into an empty string instead of an error.
    auto const empty = read_text_file(at("missing.json"), m_fs);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, "");
}

TEST_F(FoundTargets, AFileGoneBetweenTheLookAndTheReadReadsAsEmptyAndOtherFailuresAreSaid)
{
    testing_support::write_bytes(at("config.toml"), "x = 1\n");
    // Deleting the file after the look but before the open models a race. The snapshot is expected
    // to hold an empty string, not an empty optional.
    m_fs.before(Call::OpenForReading, [this] { fs::remove(at("config.toml")); });
    auto const gone = snapshot_file(at("config.toml"), m_fs);
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_EQ(gone->previous, std::optional<std::string>(""));

    // A fresh file system keeps the removal hook on m_fs out of this case.
    FaultInjectingFileSystem failing;
    testing_support::write_bytes(at("other.toml"), "x = 1\n");
    // Opening fails with EACCES, and the error must read as the path, the fixed read-failure
    // phrase and the OS text for that errno.
    failing.fail(Call::OpenForReading, 1, EACCES);
    auto const refused = snapshot_file(at("other.toml"), failing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), at("other.toml").string() + " 읽기 실패: " + testing_support::os_error(EACCES));
}

TEST_F(FoundTargets, AFileLargerThanOneReadIsReadWhole)
{
    std::string text;
    // Lines such as "key_0 = 0" and "key_1 = 7" are added until the text passes 100 KiB, so the
    // reader has to loop.
    for (int line = 0; text.size() < 100 * 1024; ++line)
        text += "key_" + std::to_string(line) + " = " + std::to_string(line * 7) + "\n";
    testing_support::write_bytes(at("large.toml"), text);
    auto const read = read_text_file(at("large.toml"), m_fs);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, text);
    // A second file of exactly 16384 bytes checks that this size is also read whole.
    std::string const small(16384, 'a');
    testing_support::write_bytes(at("exact.toml"), small);
    auto const exact = read_text_file(at("exact.toml"), m_fs);
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(*exact, small);
}

} // namespace
} // namespace lumetra::config

#include "platform/fs.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_fixture.hpp"
#include "support/scratch_environment.hpp"

namespace lumetra::platform {
namespace {

namespace fs = std::filesystem;
using testing_support::HeldByLiveWriter;
using testing_support::ScratchFolder;
using testing_support::write_bytes;

// The last access time of a path, in nanoseconds.
std::int64_t access_time(fs::path const& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return -1;
    return static_cast<std::int64_t>(info.st_atim.tv_sec) * 1'000'000'000 + info.st_atim.tv_nsec;
}

// Puts a path's access time two days back and leaves its modification time: under relatime, the
// next ordinary read of it stamps the access time again.
void age_access_time(fs::path const& path)
{
    timespec const times[2] = { { ::time(nullptr) - 2 * 24 * 3600, 0 }, { 0, UTIME_OMIT } };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << std::strerror(errno);
}

// What is read to be edited and the folders swept are read without stamping their access times,
// which would otherwise have each such inode written out again at the next sync. A reader who does
// not own the file (and so may not ask for that) still reads it.
TEST(UnseenReads, LeaveTheAccessTimeAsItWas)
{
    ScratchFolder folder;
    fs::path const file = folder / "settings.json";
    fs::path const swept = folder / "swept";
    write_bytes(file, "{}", 0644);
    fs::create_directory(swept);
    write_bytes(swept / ".a.json.lumetra-7-1-0.tmp", "");
    age_access_time(file);
    age_access_time(swept);
    std::int64_t const file_seen = access_time(file);
    std::int64_t const folder_seen = access_time(swept);

    RealFileSystem real;
    auto const read = read_file(real, file);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, "{}");
    EXPECT_EQ(folder_entry_names(swept), std::vector<std::string> { ".a.json.lumetra-7-1-0.tmp" });
    EXPECT_EQ(access_time(file), file_seen);
    EXPECT_EQ(access_time(swept), folder_seen);

    if (!testing_support::can_drop_to_unlisted_user())
        GTEST_SKIP() << "reading as another user needs root";
    // The other user keeps root's group, so the group's bits are the ones that count for it.
    auto const readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
        | fs::perms::others_exec;
    fs::permissions(folder.path(), readable);
    fs::permissions(swept, readable);
    EXPECT_TRUE(testing_support::run_without_home([&] {
        RealFileSystem other;
        auto const text = read_file(other, file);
        return text && *text == "{}" && folder_entry_names(swept).size() == 1;
    }));
}

// A forked copy names its files after itself, not after the process it was copied from.
TEST(ProcessId, AForkedCopyHasItsOwn)
{
    RealFileSystem real;
    ASSERT_EQ(real.process_id(), static_cast<std::uint32_t>(::getpid()));
    pid_t const child = ::fork();
    if (child == 0)
        ::_exit(RealFileSystem().process_id() == static_cast<std::uint32_t>(::getpid()) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(real.process_id(), static_cast<std::uint32_t>(::getpid()));
}

// Inside a span a folder is listed at its first sweep, and a later sweep there for another prefix
// takes what that listing held; outside a span every sweep lists the folder again.
TEST(LeftoverSweep, ASpanListsEachFolderOnce)
{
    ScratchFolder folder;
    fs::path const early = folder / ".b.json.lumetra-7-1-0.tmp";
    fs::path const live = folder / ".b.json.lumetra-8-1-0.tmp";
    fs::path const late = folder / ".c.json.lumetra-7-1-0.tmp";
    fs::path const other = folder / "b.json.tmp";
    write_bytes(early, "sk-dead");
    write_bytes(live, "sk-live");
    write_bytes(other, "not a temporary name");
    HeldByLiveWriter const writer(live);
    {
        LeftoverSweepSpan const span;
        remove_leftover_temporaries(folder.path(), ".a.json.lumetra-");
        EXPECT_TRUE(fs::exists(early)) << "another file's prefix";
        write_bytes(late, "sk-dead");
        remove_leftover_temporaries(folder.path(), ".b.json.lumetra-");
        EXPECT_FALSE(fs::exists(early)) << "in the folder's listing, its writer gone";
        EXPECT_TRUE(fs::exists(live)) << "its writer still holds it";
        remove_leftover_temporaries(folder.path(), ".c.json.lumetra-");
        EXPECT_TRUE(fs::exists(late)) << "made after the listing";
    }
    remove_leftover_temporaries(folder.path(), ".c.json.lumetra-");
    EXPECT_FALSE(fs::exists(late)) << "outside a span every sweep lists the folder";
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(other));
}

// A listing handed to a span stands for the folder's first listing there: a file made after it is
// not looked at, a listed name gone by the time of the sweep is passed over, and the rest are swept
// as the span's own listing would sweep them. A folder the span has listed itself keeps its own, and
// outside a span the handed listing counts for nothing.
TEST(LeftoverSweep, AHandedListingStandsForTheSpansFirst)
{
    ScratchFolder folder;
    fs::path const dead = folder / ".b.json.lumetra-7-1-0.tmp";
    fs::path const vanished = folder / ".b.json.lumetra-7-2-0.tmp";
    fs::path const late = folder / ".b.json.lumetra-7-3-0.tmp";
    write_bytes(dead, "sk-dead");
    write_bytes(vanished, "sk-dead");
    std::vector<std::string> const listed = folder_entry_names(folder.path());
    {
        LeftoverSweepSpan const span;
        take_sweep_listing(folder.path(), listed);
        write_bytes(late, "sk-dead");
        fs::remove(vanished);
        remove_leftover_temporaries(folder.path(), ".b.json.lumetra-");
        EXPECT_FALSE(fs::exists(dead)) << "in the handed listing, its writer gone";
        EXPECT_TRUE(fs::exists(late)) << "made after the handed listing";
        take_sweep_listing(folder.path(), folder_entry_names(folder.path()));
        remove_leftover_temporaries(folder.path(), ".b.json.lumetra-");
        EXPECT_TRUE(fs::exists(late)) << "the span keeps the listing it has";
    }
    take_sweep_listing(folder.path(), {});
    remove_leftover_temporaries(folder.path(), ".b.json.lumetra-");
    EXPECT_FALSE(fs::exists(late)) << "outside a span every sweep lists the folder";
}

// The folder a case lists, and the names it made there.
struct Listed {
    fs::path folder;
    std::vector<std::string> names;
};

struct ListingCase {
    std::string_view name;
    std::function<Listed(fs::path const&)> make;
};

class FolderEntryNames : public testing::TestWithParam<ListingCase> { };

// Every entry but "." and "..", whatever it is, and nothing for a folder that cannot be listed.
TEST_P(FolderEntryNames, ListsEveryEntryOnce)
{
    ScratchFolder scratch;
    Listed made = GetParam().make(scratch.path());
    std::vector<std::string> names = folder_entry_names(made.folder);
    std::ranges::sort(names);
    std::ranges::sort(made.names);
    EXPECT_EQ(names, made.names);
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderEntryNames,
    testing::Values(ListingCase { "empty",
                        [](fs::path const& folder) {
                            return Listed { folder, {} };
                        } },
        ListingCase { "missing",
            [](fs::path const& folder) {
                return Listed { folder / "missing", {} };
            } },
        ListingCase { "a_file",
            [](fs::path const& folder) {
                write_bytes(folder / "file", "x");
                return Listed { folder / "file", {} };
            } },
        ListingCase { "kinds",
            [](fs::path const& folder) {
                write_bytes(folder / "file", "x");
                write_bytes(folder / ".hidden.tmp", "x");
                fs::create_directory(folder / "sub");
                fs::create_symlink(folder / "nowhere", folder / "dangling");
                return Listed { folder, { "file", ".hidden.tmp", "sub", "dangling" } };
            } },
        // More entries than one read of the folder returns.
        ListingCase { "many",
            [](fs::path const& folder) {
                Listed made { folder, {} };
                for (int index = 0; index < 3000; ++index) {
                    made.names.push_back(fmt::format(".settings.json.lumetra-{}-1-0.tmp", index));
                    write_bytes(folder / made.names.back(), "");
                }
                return made;
            } }),
    [](auto const& info) { return std::string(info.param.name); });

} // namespace
} // namespace lumetra::platform

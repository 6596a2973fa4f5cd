#include "platform/fs.hpp"

#include <algorithm>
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

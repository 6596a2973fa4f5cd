#include "platform/fs.hpp"

#include <filesystem>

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

} // namespace
} // namespace lumetra::platform

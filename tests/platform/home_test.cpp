/*
 * Checks home_dir. When HOME is set it gives that value; when HOME is empty it gives the home
 * folder that the user database records for the current user id.
 */
#include "platform/home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/file_fixture.hpp"

namespace lumetra::platform {
namespace {

using testing_support::ScopedEnvironment;

TEST(HomeDir, IsHomeWhenItIsSet)
{
    // ScopedEnvironment sets HOME only for the scope of this test.
    ScopedEnvironment home("HOME", "/somewhere/else");
    auto const found = home_dir();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, std::filesystem::path("/somewhere/else"));
}

TEST(HomeDir, FallsBackToTheUserDatabaseWhenHomeIsEmpty)
{
    // The expected folder is read before HOME is cleared. Users without a home in the database
    // skip the test, since there is nothing to fall back to.
    passwd const* entry = getpwuid(getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0')
        GTEST_SKIP() << "this user has no home folder in the user database";
    std::filesystem::path const expected(entry->pw_dir);
    ScopedEnvironment home("HOME", "");
    auto const found = home_dir();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, expected);
}

} // namespace
} // namespace lumetra::platform

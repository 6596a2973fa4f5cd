// A run that ends abnormally while it holds the settings lock leaves the lock poisoned for the rest
// of the process: every later apply and restore answers "Settings lock unavailable" and writes
// nothing. The mark cannot be cleared, so this program holds this one test alone.

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/apply.hpp"
#include "integration/setup_fixture.hpp"

namespace lumetra {
namespace {

using testing_support::SetupHome;
using testing_support::write_file;

TEST(SettingsLockPoison, AnAbnormalEndFailsEveryLaterApplyAndRestore)
{
    SetupHome home;
    home.install_claude();
    write_file(home.path(".config/opencode/opencode.json"), R"({"model":"lumetra/alpha"})");

    auto const healthy = home.apply(home.input("opencode"));
    ASSERT_TRUE(healthy && healthy->ok) << (healthy ? healthy->payload : "no answer");
    ASSERT_FALSE(app::settings_lock_poisoned());

    EXPECT_THROW((void)app::with_settings_lock([]() -> Result<int> { throw std::runtime_error("half done"); }),
        std::runtime_error);
    EXPECT_TRUE(app::settings_lock_poisoned());

    std::filesystem::remove_all(home.path(".config"));
    std::filesystem::remove(home.settings_file());
    for (auto const* tool : { "opencode", "claude" }) {
        auto const applied = home.apply(home.input(tool));
        ASSERT_TRUE(applied) << "no answer";
        EXPECT_FALSE(applied->ok);
        EXPECT_EQ(applied->payload, "Settings lock unavailable");

        auto const restored = home.restore(tool, "ko");
        EXPECT_FALSE(restored.ok);
        EXPECT_EQ(restored.payload, "Settings lock unavailable") << "English only, in every locale";
    }
    // A tool this application does not know is refused only once the lock is held, so the lock
    // answers first here too.
    auto const unknown = home.restore("gemini", "ko");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.payload, "Settings lock unavailable");
    EXPECT_FALSE(std::filesystem::exists(home.path(".config")));
    EXPECT_FALSE(std::filesystem::exists(home.path(".claude")));
    EXPECT_FALSE(std::filesystem::exists(home.settings_file()));
    EXPECT_TRUE(app::settings_lock_poisoned()) << "the mark is never cleared";
}

} // namespace
} // namespace lumetra

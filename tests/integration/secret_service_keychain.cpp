// The key commands against a real Secret Service. Started by with_secret_service.sh, which gives it
// a private session bus and keyring; it is not one of the plain test executables for that reason.

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "platform/keychain.hpp"
#include "store/key_store.hpp"

namespace lumetra::app {
namespace {

using store::api_key_entry;
using store::use_keychain;

TEST(SecretServiceKeyStore, StoresReadsAndForgetsTheApiKey)
{
    use_keychain(nullptr); // the program's own store, not a test double

    auto empty = commands::load_saved_key();
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->is_null());

    std::string const key = "sk-lumetra-테스트 \"quoted\" \\ with spaces ";
    auto entry = api_key_entry();
    ASSERT_TRUE(entry) << entry.error();
    auto stored = entry->set_password("an older key");
    ASSERT_TRUE(stored) << stored.error();
    stored = entry->set_password(key); // replaces, never adds a second item
    ASSERT_TRUE(stored) << stored.error();

    auto loaded = commands::load_saved_key();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, nlohmann::ordered_json(key));

    // Another program's item under other names is neither read nor removed.
    auto keychain = platform::make_secret_service_keychain();
    ASSERT_TRUE(keychain->set_password("kr.perlwick.lumetra.tool", "other-account", "unrelated"));

    auto forgotten = commands::forget_saved_key();
    ASSERT_TRUE(forgotten) << forgotten.error();
    EXPECT_TRUE(forgotten->is_null());
    EXPECT_TRUE(commands::load_saved_key()->is_null());
    EXPECT_EQ(keychain->get_password("kr.perlwick.lumetra.tool", "other-account").value(),
        std::optional<std::string>("unrelated"));

    auto again = commands::forget_saved_key();
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->is_null());
    EXPECT_EQ(keychain->delete_password("kr.perlwick.lumetra.tool", "other-account").value(), true);
}

} // namespace
} // namespace lumetra::app

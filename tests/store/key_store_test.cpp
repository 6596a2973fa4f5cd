/*
 * Tests the API key store against an in-memory keychain that the fixture installs through
 * use_keychain, at two levels: the entry handle from api_key_entry with load_saved_key, and the
 * command functions that give JSON. Nothing stored reads as null, and keychain errors pass up
 * unchanged.
 */
#include "store/key_store.hpp"

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "platform/keychain_memory.hpp"

namespace lumetra::store {
namespace {

namespace commands = app::commands;

// Installs a fresh keychain for each test and removes it afterwards, so no test sees another's
// items.
class KeyStore : public testing::Test {
protected:
    KeyStore() { use_keychain(m_keychain); }
    ~KeyStore() override { use_keychain(nullptr); }

    // Shared, so the store and the test look at the same items.
    std::shared_ptr<platform::MemoryKeychain> m_keychain = std::make_shared<platform::MemoryKeychain>();
};

// Forgetting when nothing is stored is no error; both commands answer JSON null.
TEST_F(KeyStore, NothingStoredAnswersNullForLoadAndForget)
{
    auto loaded = commands::load_saved_key();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(loaded->is_null());
    auto forgotten = commands::forget_saved_key();
    ASSERT_TRUE(forgotten) << forgotten.error();
    EXPECT_TRUE(forgotten->is_null());
}

TEST_F(KeyStore, AStoredKeyComesBackExactlyAndForgetRemovesIt)
{
    // Spaces at both ends, quotes, a backslash and non-ASCII text, so any trimming or escaping on
    // the way would change the value.
    std::string const key = "  sk-lumetra \"키\" \\ end ";
    auto entry = api_key_entry();
    ASSERT_TRUE(entry) << entry.error();
    ASSERT_TRUE(entry->set_password(key));
    EXPECT_EQ(m_keychain->items().size(), 1u);
    // The one item sits under the application's service name with the account "api-key".
    EXPECT_EQ(m_keychain->items().begin()->first,
        (std::pair<std::string, std::string>("kr.perlwick.lumetra.tool", "api-key")));

    auto loaded = commands::load_saved_key();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, nlohmann::ordered_json(key));

    ASSERT_TRUE(commands::forget_saved_key());
    EXPECT_TRUE(m_keychain->items().empty());
    EXPECT_TRUE(commands::load_saved_key()->is_null());
}

// Writing the same entry twice leaves one item holding the later value.
TEST_F(KeyStore, WritingTheItemAgainReplacesTheKey)
{
    ASSERT_TRUE(api_key_entry()->set_password("first"));
    ASSERT_TRUE(api_key_entry()->set_password("second"));
    EXPECT_EQ(m_keychain->items().size(), 1u);
    EXPECT_EQ(load_saved_key().value(), std::optional<std::string>("second"));
}

// The keychain fails every call here, yet getting the handle still succeeds.
TEST_F(KeyStore, GettingTheHandleDoesNotTouchTheStoredKey)
{
    ASSERT_TRUE(api_key_entry()->set_password("kept"));
    m_keychain->fail_with("keychain locked");
    // Only reading, writing or deleting goes to the keychain.
    EXPECT_TRUE(api_key_entry());
    m_keychain->stop_failing();
    EXPECT_EQ(load_saved_key().value(), std::optional<std::string>("kept"));
}

// The command functions report the keychain's own text, with nothing added.
TEST_F(KeyStore, KeychainFailuresPassTheLayersTextUp)
{
    ASSERT_TRUE(api_key_entry()->set_password("kept"));
    m_keychain->fail_with("The keyring is locked");
    auto loaded = commands::load_saved_key();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "The keyring is locked");
    auto forgotten = commands::forget_saved_key();
    ASSERT_FALSE(forgotten);
    EXPECT_EQ(forgotten.error(), "The keyring is locked");
    m_keychain->stop_failing();
    EXPECT_EQ(m_keychain->items().size(), 1u); // a failed delete removed nothing
}

} // namespace
} // namespace lumetra::store

// The key commands against a real Secret Service. Started by with_secret_service.sh, which gives it
// a private session bus and keyring; it is not one of the plain test executables for that reason.

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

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

// What the keyring itself holds for the key's names, found without unlocking anything.
int stored_key_items()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    EXPECT_EQ(error, nullptr);
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("kr.perlwick.lumetra.tool"));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>("api-key"));
    SecretSchema const schema = { "kr.perlwick.lumetra.tool.Password", SECRET_SCHEMA_NONE,
        { { "service", SECRET_SCHEMA_ATTRIBUTE_STRING }, { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };
    GList* items = secret_service_search_sync(service, &schema, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    EXPECT_EQ(error, nullptr);
    int const count = static_cast<int>(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    return count;
}

void lock_default_collection()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_EQ(error, nullptr);
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");
    GList* objects = g_list_append(nullptr, collection);
    gint const locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(locked, 1);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
}

// The session's bus starts no prompter, so the unlock that a locked keyring asks for is refused at
// once: the answers must say so, never "no key".
TEST(LockedKeyring, ReadingAndForgettingFailAndTheKeyStays)
{
    use_keychain(nullptr);
    auto entry = api_key_entry();
    ASSERT_TRUE(entry) << entry.error();
    auto stored = entry->set_password("sk-kept");
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_NO_FATAL_FAILURE(lock_default_collection());

    auto loaded = commands::load_saved_key();
    ASSERT_FALSE(loaded) << "a locked keyring answered " << loaded->dump();
    EXPECT_THAT(loaded.error(), testing::StartsWith("Secret Service lookup: the keyring is locked"));

    auto forgotten = commands::forget_saved_key();
    ASSERT_FALSE(forgotten) << "a locked keyring answered " << forgotten->dump();
    EXPECT_THAT(forgotten.error(), testing::StartsWith("Secret Service delete: the keyring is locked"));
    EXPECT_EQ(stored_key_items(), 1) << "the key must still be there";

    auto replaced = entry->set_password("sk-new");
    EXPECT_FALSE(replaced) << "storing into a locked keyring was answered as success";
    if (!replaced) {
        EXPECT_THAT(replaced.error(), testing::StartsWith("Secret Service store: "));
    }
}

// A session bus on which nothing provides the Secret Service.
TEST(NoSecretService, EveryKeyCallFailsWithTheReason)
{
    use_keychain(nullptr);
    std::string const reason = "no Secret Service is running on the session bus";

    auto loaded = commands::load_saved_key();
    ASSERT_FALSE(loaded) << "answered " << loaded->dump();
    EXPECT_EQ(loaded.error(), "Secret Service lookup: " + reason);

    auto forgotten = commands::forget_saved_key();
    ASSERT_FALSE(forgotten) << "answered " << forgotten->dump();
    EXPECT_EQ(forgotten.error(), "Secret Service delete: " + reason);

    auto entry = api_key_entry();
    ASSERT_TRUE(entry) << entry.error();
    auto stored = entry->set_password("sk-nowhere");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), "Secret Service store: " + reason);
}

} // namespace
} // namespace lumetra::app

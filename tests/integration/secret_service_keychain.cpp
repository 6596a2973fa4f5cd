// The key commands against a real Secret Service. Started by with_secret_service.sh, which gives it
// a private session bus and keyring; it is not one of the plain test executables for that reason.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "app/commands.hpp"
#include "integration/setup_fixture.hpp"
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

// A connection of the test's own: libsecret's shared one keeps what it has seen of collections and
// items, and the program's calls must find the keyring as a fresh process would.
SecretService* own_service(SecretServiceFlags flags, GError** error)
{
    return secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, flags, nullptr, error);
}

// What the keyring itself holds for the key's names, found without unlocking anything.
int stored_key_items()
{
    GError* error = nullptr;
    SecretService* service = own_service(SECRET_SERVICE_NONE, &error);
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
    SecretService* service = own_service(SECRET_SERVICE_NONE, &error);
    ASSERT_EQ(error, nullptr);
    SecretCollection* collection
        = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");
    GList* objects = g_list_append(nullptr, collection);
    gint const locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(locked, 1);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
}

// A locked keyring is not asked to unlock: the answers say it is locked, never "no key".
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

// Every collection of the keyring locked, the way a desktop leaves it after the screen was locked.
void lock_every_collection()
{
    GError* error = nullptr;
    SecretService* service = own_service(SECRET_SERVICE_LOAD_COLLECTIONS, &error);
    ASSERT_EQ(error, nullptr);
    GList* collections = secret_service_get_collections(service);
    ASSERT_NE(collections, nullptr);
    gint const locked = secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    EXPECT_EQ(locked, static_cast<gint>(g_list_length(collections)));
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
}

bool name_has_owner(GDBusConnection* bus, char const* name)
{
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr)
        return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

// Asks the keyring itself to unlock the default collection and leaves its prompt open: the desktop's
// prompter shows it and nobody types a password, for as long as the test runs.
class OpenUnlockPrompt {
public:
    OpenUnlockPrompt()
    {
        GError* error = nullptr;
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        EXPECT_EQ(error, nullptr);
        GVariantBuilder objects;
        g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
        g_variant_builder_add(&objects, "o", "/org/freedesktop/secrets/aliases/default");
        GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
            "org.freedesktop.Secret.Service", "Unlock", g_variant_new("(ao)", &objects), G_VARIANT_TYPE("(aoo)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        EXPECT_NE(reply, nullptr) << (error ? error->message : "");
        if (reply == nullptr)
            return;
        char const* prompt = nullptr;
        g_variant_get(reply, "(@ao&o)", nullptr, &prompt);
        m_prompt = prompt;
        g_variant_unref(reply);
        GVariant* shown = g_dbus_connection_call_sync(m_bus, "org.freedesktop.secrets", m_prompt.c_str(),
            "org.freedesktop.Secret.Prompt", "Prompt", g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, &error);
        EXPECT_NE(shown, nullptr) << (error ? error->message : "");
        if (shown != nullptr)
            g_variant_unref(shown);
    }
    ~OpenUnlockPrompt() { g_object_unref(m_bus); }
    OpenUnlockPrompt(OpenUnlockPrompt const&) = delete;
    OpenUnlockPrompt& operator=(OpenUnlockPrompt const&) = delete;

    [[nodiscard]] std::string const& path() const { return m_prompt; }
    // The prompter the bus started for it is there to show it.
    [[nodiscard]] bool shown() const
    {
        auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < limit) {
            if (name_has_owner(m_bus, "org.gnome.keyring.SystemPrompter")
                || name_has_owner(m_bus, "org.gnome.keyring.PrivatePrompter"))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    GDBusConnection* m_bus = nullptr;
    std::string m_prompt;
};

struct Timed {
    Result<nlohmann::ordered_json> answer;
    std::chrono::milliseconds took;
};

template <class Call> Timed timed(Call const& call)
{
    auto const start = std::chrono::steady_clock::now();
    auto answer = call();
    return { std::move(answer),
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start) };
}

constexpr std::chrono::seconds KEYCHAIN_LIMIT { 10 };
constexpr std::string_view KEY_NOT_SAVED
    = "Settings were applied, but the entered values could not be saved. Apply the settings again.";

// The key stored, every collection locked, and an unlock prompt open on the desktop that nobody
// answers: every key call answers within its limit, never with "no key", and an apply after them
// answers too, saying that the key could not be kept.
TEST(UnansweredPrompt, LockedKeyAnswersEveryTimeWithinTheLimit)
{
    testing_support::SetupHome home;
    use_keychain(nullptr);
    auto entry = api_key_entry();
    ASSERT_TRUE(entry) << entry.error();
    ASSERT_TRUE(entry->set_password("sk-kept"));
    ASSERT_NO_FATAL_FAILURE(lock_every_collection());
    OpenUnlockPrompt const prompt;
    ASSERT_FALSE(prompt.path().empty());
    ASSERT_NE(prompt.path(), "/") << "the keyring unlocked without asking";
    ASSERT_TRUE(prompt.shown()) << "no prompter came up for the unlock";

    std::vector<std::chrono::milliseconds> took;
    for (int run = 0; run < 20; ++run) {
        auto const loaded = timed(commands::load_saved_key);
        ASSERT_FALSE(loaded.answer) << "run " << run << " answered " << loaded.answer->dump();
        EXPECT_EQ(loaded.answer.error(), "Secret Service lookup: the keyring is locked") << "run " << run;
        EXPECT_LT(loaded.took, KEYCHAIN_LIMIT) << "run " << run;
        took.push_back(loaded.took);
    }
    std::sort(took.begin(), took.end());
    std::cout << "load_saved_key against a locked keyring, 20 runs: median " << took[10].count() << " ms, range "
              << took.front().count() << "-" << took.back().count() << " ms\n";

    auto const forgotten = timed(commands::forget_saved_key);
    ASSERT_FALSE(forgotten.answer);
    EXPECT_EQ(forgotten.answer.error(), "Secret Service delete: the keyring is locked");
    EXPECT_LT(forgotten.took, KEYCHAIN_LIMIT);
    EXPECT_EQ(stored_key_items(), 1) << "the key must still be there";

    auto const start = std::chrono::steady_clock::now();
    auto const applied = home.apply(home.input("opencode"));
    auto const apply_took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(applied) << "apply_setup did not answer";
    ASSERT_TRUE(applied->ok) << applied->payload;
    EXPECT_LT(apply_took, std::chrono::seconds(30));
    auto const notes = nlohmann::json::parse(applied->payload).at("notes");
    EXPECT_THAT(notes, testing::Contains(nlohmann::json(KEY_NOT_SAVED))) << applied->payload;
    EXPECT_FALSE(std::filesystem::exists(home.settings_file())) << "the inputs are kept only with the key";

    auto const after = timed(commands::load_saved_key);
    ASSERT_FALSE(after.answer);
    EXPECT_EQ(after.answer.error(), "Secret Service lookup: the keyring is locked");
    EXPECT_LT(after.took, KEYCHAIN_LIMIT);
    EXPECT_EQ(stored_key_items(), 1);
}

// A keyring without a default collection asks for a new one's password before it can store
// anything. Nobody answers: the store gives up at its limit, and the next call is not held up by it.
TEST(UnansweredPrompt, AStoreThatNeverEndsGivesUpAndFreesTheNextCall)
{
    GError* error = nullptr;
    SecretService* service = own_service(SECRET_SERVICE_NONE, &error);
    ASSERT_EQ(error, nullptr);
    SecretCollection* collection
        = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr);
    ASSERT_TRUE(secret_collection_delete_sync(collection, nullptr, &error)) << error->message;
    g_object_unref(collection);
    g_object_unref(service);

    use_keychain(nullptr);
    auto entry = api_key_entry();
    ASSERT_TRUE(entry) << entry.error();
    auto const start = std::chrono::steady_clock::now();
    auto const stored = entry->set_password("sk-new");
    auto const store_took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(stored) << "a store behind an unanswered prompt was answered as success";
    EXPECT_EQ(stored.error(), "Secret Service store: no answer within 10 seconds");
    EXPECT_GE(store_took, KEYCHAIN_LIMIT - std::chrono::milliseconds(100));
    EXPECT_LT(store_took, KEYCHAIN_LIMIT + std::chrono::seconds(5));

    for (int run = 0; run < 3; ++run) {
        auto const loaded = timed(commands::load_saved_key);
        ASSERT_TRUE(loaded.answer) << "run " << run << ": " << loaded.answer.error();
        EXPECT_TRUE(loaded.answer->is_null());
        EXPECT_LT(loaded.took, std::chrono::seconds(5)) << "run " << run << " waited for the store";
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

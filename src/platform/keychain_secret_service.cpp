#include "platform/keychain.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <libsecret/secret.h>

#include <fmt/format.h>

namespace lumetra::platform {

namespace {

// Items are found by these two attributes and the schema's name, so another program's item with
// the same service and account is never touched.
SecretSchema const* password_schema()
{
    static SecretSchema const schema = {
        "kr.perlwick.lumetra.tool.Password",
        SECRET_SCHEMA_NONE,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// libsecret takes attribute values and passwords as C strings.
bool has_nul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

constexpr std::chrono::seconds CALL_LIMIT { 10 };

// Takes ownership of the error and turns it into the layer's own text.
std::string take_error(GError* error, char const* operation)
{
    std::string text;
    if (error != nullptr && error->message != nullptr)
        text = fmt::format("Secret Service {}: {}", operation, error->message);
    else
        text = fmt::format("Secret Service {} failed", operation);
    if (error != nullptr)
        g_error_free(error);
    return text;
}

std::string locked_error(char const* operation)
{
    return fmt::format("Secret Service {}: the keyring is locked", operation);
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ServiceHandle = std::unique_ptr<SecretService, ObjectUnref>;

struct ItemListFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

// True when something owns the Secret Service's name on the bus, once the bus has been asked to
// start it (a desktop starts its keyring on demand). Asked of the bus itself each time: the proxy's
// own idea of the owner is only updated on a thread that runs its main loop.
Result<bool> service_present(SecretService* service, char const* operation, GCancellable* cancellable)
{
    GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
    GError* error = nullptr;
    GVariant* started = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "StartServiceByName", g_variant_new("(su)", "org.freedesktop.secrets", 0u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, &error);
    if (started != nullptr) {
        g_variant_unref(started);
        return true;
    }
    if (g_cancellable_is_cancelled(cancellable))
        return fail(take_error(error, operation));
    g_error_free(error);
    // Not startable: it may still have been started by hand.
    error = nullptr;
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, cancellable, &error);
    if (owned == nullptr)
        return fail(take_error(error, operation));
    gboolean has_owner = FALSE;
    g_variant_get(owned, "(b)", &has_owner);
    g_variant_unref(owned);
    return has_owner != FALSE;
}

// The Secret Service of the session bus. libsecret hands out a proxy even when nothing owns the
// service's name (no keyring daemon, nothing that can be started), and every later call then looks
// like an empty keyring: that case is a failure of its own here.
Result<ServiceHandle> connect_service(char const* operation, GCancellable* cancellable)
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &error);
    if (service == nullptr || error != nullptr) {
        if (service != nullptr)
            g_object_unref(service);
        return fail(take_error(error, operation));
    }
    ServiceHandle handle(service);
    LUMETRA_TRY(present, service_present(service, operation, cancellable));
    if (!*present)
        return fail(fmt::format("Secret Service {}: no Secret Service is running on the session bus", operation));
    return handle;
}

// What is stored under the two names, locked items included. Nothing here asks to unlock: an unlock
// prompt that nobody answers cannot be given up on (libsecret then never finishes the call), so a
// locked item is reported as such and the user unlocks the keyring where they unlock it anyway.
Result<ItemList> find_items(SecretService* service, std::string const& service_name, std::string const& account,
    char const* operation, GCancellable* cancellable)
{
    std::unique_ptr<GHashTable, HashTableUnref> attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(service_name.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));

    GError* error = nullptr;
    ItemList items(secret_service_search_sync(
        service, password_schema(), attributes.get(), SECRET_SEARCH_ALL, cancellable, &error));
    if (error != nullptr)
        return fail(take_error(error, operation));
    return items;
}

// The keyring refuses a locked item's secret and its removal without prompting; that refusal is the
// one sure sign, since libsecret's objects keep the locked state they saw when they were made.
bool is_locked_refusal(GError const* error)
{
    return error != nullptr && g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
}

Result<std::optional<std::string>> read_password(
    std::string const& service_name, std::string const& account, GCancellable* cancellable)
{
    LUMETRA_TRY(service, connect_service("lookup", cancellable));
    LUMETRA_TRY(items, find_items(service->get(), service_name, account, "lookup", cancellable));
    if (!*items)
        return std::optional<std::string>();
    for (GList* node = items->get(); node != nullptr; node = node->next) {
        auto* const item = SECRET_ITEM(node->data);
        GError* error = nullptr;
        if (!secret_item_load_secret_sync(item, cancellable, &error) || error != nullptr) {
            if (!is_locked_refusal(error))
                return fail(take_error(error, "lookup"));
            g_error_free(error);
            continue; // another item with these names may be readable
        }
        SecretValue* value = secret_item_get_secret(item);
        if (value == nullptr)
            return fail("Secret Service lookup: the item's secret could not be read");
        gsize length = 0;
        char const* bytes = secret_value_get(value, &length);
        std::string result(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
        secret_value_unref(value); // Wipes the copy libsecret made.
        return std::optional<std::string>(std::move(result));
    }
    // A locked item is still the user's key: never "no key" while it exists.
    return fail(locked_error("lookup"));
}

// Whether the collection that a store goes into is locked, asked of the service itself. A keyring
// without a default collection has nothing locked: the store makes the collection.
Result<bool> default_collection_locked(SecretService* service, GCancellable* cancellable)
{
    GDBusProxy* const proxy = G_DBUS_PROXY(service);
    GDBusConnection* const bus = g_dbus_proxy_get_connection(proxy);
    char const* const name = g_dbus_proxy_get_name(proxy);
    GError* error = nullptr;
    GVariant* alias = g_dbus_connection_call_sync(bus, name, g_dbus_proxy_get_object_path(proxy),
        "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", SECRET_COLLECTION_DEFAULT),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, &error);
    if (alias == nullptr)
        return fail(take_error(error, "store"));
    char const* path = nullptr;
    g_variant_get(alias, "(&o)", &path);
    std::string const collection = path;
    g_variant_unref(alias);
    if (collection == "/")
        return false;

    GVariant* property = g_dbus_connection_call_sync(bus, name, collection.c_str(), "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, cancellable, &error);
    if (property == nullptr)
        return fail(take_error(error, "store"));
    GVariant* value = nullptr;
    g_variant_get(property, "(v)", &value);
    bool const locked = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(property);
    return locked;
}

Result<void> store_password(
    std::string const& service_name, std::string const& account, std::string const& password, GCancellable* cancellable)
{
    LUMETRA_TRY(service, connect_service("store", cancellable));
    // libsecret asks to unlock a locked collection before it stores into it; that prompt is the one
    // a call cannot give up on, so a locked collection is refused here first.
    LUMETRA_TRY(locked, default_collection_locked(service->get(), cancellable));
    if (*locked)
        return fail(locked_error("store"));

    std::string const label = fmt::format("{} ({})", service_name, account);
    // Without a default collection the keyring asks for a new one's password. That prompt is never
    // cancelled (libsecret mishandles a cancelled prompt); the caller stops waiting at its limit.
    GError* error = nullptr;
    gboolean const stored = secret_password_store_sync(password_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
        password.c_str(), nullptr, &error, "service", service_name.c_str(), "account", account.c_str(), nullptr);
    if (error != nullptr || !stored)
        return fail(take_error(error, "store"));
    return {};
}

Result<bool> delete_items(std::string const& service_name, std::string const& account, GCancellable* cancellable)
{
    LUMETRA_TRY(service, connect_service("delete", cancellable));
    LUMETRA_TRY(items, find_items(service->get(), service_name, account, "delete", cancellable));
    for (GList* node = items->get(); node != nullptr; node = node->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(SECRET_ITEM(node->data), cancellable, &error) || error != nullptr) {
            if (is_locked_refusal(error)) {
                g_error_free(error);
                return fail(locked_error("delete"));
            }
            return fail(take_error(error, "delete"));
        }
    }
    return *items != nullptr;
}

// One keychain call's work, on a thread of its own, so that its caller can stop waiting at the limit
// whatever the keyring does: a service that hangs, or a prompt nobody answers, keeps only that
// thread. The work's cancellable is cancelled once nobody waits for its answer any more.
template <class T> class DetachedCall {
public:
    using Work = std::function<Result<T>(GCancellable*)>;

    static Result<T> run(Work work, std::chrono::steady_clock::time_point deadline, char const* operation)
    {
        auto shared = std::make_shared<Shared>();
        try {
            std::thread([shared, work = std::move(work)] {
                Result<T> result = work(shared->cancellable);
                std::lock_guard lock(shared->mutex);
                shared->result.emplace(std::move(result));
                shared->finished.notify_all();
            }).detach();
        } catch (std::system_error const& error) {
            return fail(fmt::format("Secret Service {}: no thread for the call ({})", operation, error.what()));
        }
        std::unique_lock lock(shared->mutex);
        if (!shared->finished.wait_until(lock, deadline, [&] { return shared->result.has_value(); })) {
            g_cancellable_cancel(shared->cancellable);
            return fail(fmt::format("Secret Service {}: no answer within {} seconds", operation, CALL_LIMIT.count()));
        }
        return std::move(*shared->result);
    }

private:
    struct Shared {
        Shared() = default;
        ~Shared() { g_object_unref(cancellable); }
        Shared(Shared const&) = delete;
        Shared& operator=(Shared const&) = delete;

        GCancellable* const cancellable = g_cancellable_new();
        std::mutex mutex;
        std::condition_variable finished;
        std::optional<Result<T>> result;
    };
};

class SecretServiceKeychain final : public Keychain {
public:
    Result<std::optional<std::string>> get_password(std::string_view service, std::string_view account) override
    {
        if (has_nul(service) || has_nul(account))
            return fail("Secret Service lookup: a name holds a NUL character");
        return call<std::optional<std::string>>(
            "lookup", [service = std::string(service), account = std::string(account)](GCancellable* cancellable) {
                return read_password(service, account, cancellable);
            });
    }

    Result<void> set_password(std::string_view service, std::string_view account, std::string_view password) override
    {
        if (has_nul(service) || has_nul(account) || has_nul(password))
            return fail("Secret Service store: the text holds a NUL character");
        return call<void>("store",
            [service = std::string(service), account = std::string(account), password = std::string(password)](
                GCancellable* cancellable) { return store_password(service, account, password, cancellable); });
    }

    Result<bool> delete_password(std::string_view service, std::string_view account) override
    {
        if (has_nul(service) || has_nul(account))
            return fail("Secret Service delete: a name holds a NUL character");
        return call<bool>(
            "delete", [service = std::string(service), account = std::string(account)](GCancellable* cancellable) {
                return delete_items(service, account, cancellable);
            });
    }

private:
    // One call at a time: two prompts for one keyring would only confuse the user. The turn is held
    // only while the caller waits, so a call that never ends holds it no longer than its limit, and
    // waiting for the turn counts against the same limit.
    template <class T> Result<T> call(char const* operation, typename DetachedCall<T>::Work work)
    {
        auto const deadline = std::chrono::steady_clock::now() + CALL_LIMIT;
        std::unique_lock turn(m_calls, std::defer_lock);
        if (!turn.try_lock_until(deadline))
            return fail(fmt::format("Secret Service {}: another keychain call did not finish within {} seconds",
                operation, CALL_LIMIT.count()));
        return DetachedCall<T>::run(std::move(work), deadline, operation);
    }

    std::timed_mutex m_calls;
};

} // namespace

std::unique_ptr<Keychain> make_secret_service_keychain()
{
    return std::make_unique<SecretServiceKeychain>();
}

} // namespace lumetra::platform

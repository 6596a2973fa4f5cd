#include "platform/keychain.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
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

// Cancels the calls made under it once the limit has passed, so a keyring prompt that nobody
// answers, or a service that hangs, ends in a failure instead of holding the caller (and, during an
// apply, the settings lock) for minutes.
class CallDeadline {
public:
    explicit CallDeadline(std::chrono::seconds limit)
        : m_cancellable(g_cancellable_new())
        , m_timer([this, limit] {
            std::unique_lock lock(m_mutex);
            if (!m_done_signal.wait_for(lock, limit, [this] { return m_done; }))
                g_cancellable_cancel(m_cancellable);
        })
    {
    }
    ~CallDeadline()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_done_signal.notify_all();
        m_timer.join();
        g_object_unref(m_cancellable);
    }
    CallDeadline(CallDeadline const&) = delete;
    CallDeadline& operator=(CallDeadline const&) = delete;

    [[nodiscard]] GCancellable* cancellable() const { return m_cancellable; }
    [[nodiscard]] bool expired() const { return g_cancellable_is_cancelled(m_cancellable) != FALSE; }

private:
    GCancellable* m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_done_signal;
    bool m_done = false;
    std::thread m_timer; // last: it uses the members above
};

constexpr std::chrono::seconds CALL_LIMIT { 10 };

// Takes ownership of the error and turns it into the layer's own text. A call that our deadline
// cancelled says so instead of libsecret's "operation was cancelled".
std::string take_error(GError* error, char const* operation, CallDeadline const& deadline)
{
    std::string text;
    if (deadline.expired())
        text = fmt::format("Secret Service {}: no answer within {} seconds", operation, CALL_LIMIT.count());
    else if (error != nullptr && error->message != nullptr)
        text = fmt::format("Secret Service {}: {}", operation, error->message);
    else
        text = fmt::format("Secret Service {} failed", operation);
    if (error != nullptr)
        g_error_free(error);
    return text;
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
Result<bool> service_present(SecretService* service, char const* operation, CallDeadline const& deadline)
{
    GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
    GError* error = nullptr;
    GVariant* started = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "StartServiceByName", g_variant_new("(su)", "org.freedesktop.secrets", 0u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, deadline.cancellable(), &error);
    if (started != nullptr) {
        g_variant_unref(started);
        return true;
    }
    if (deadline.expired())
        return fail(take_error(error, operation, deadline));
    g_error_free(error);
    // Not startable: it may still have been started by hand.
    error = nullptr;
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, deadline.cancellable(), &error);
    if (owned == nullptr)
        return fail(take_error(error, operation, deadline));
    gboolean has_owner = FALSE;
    g_variant_get(owned, "(b)", &has_owner);
    g_variant_unref(owned);
    return has_owner != FALSE;
}

// The Secret Service of the session bus. libsecret hands out a proxy even when nothing owns the
// service's name (no keyring daemon, nothing that can be started), and every later call then looks
// like an empty keyring: that case is a failure of its own here.
Result<ServiceHandle> connect_service(char const* operation, CallDeadline const& deadline)
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, deadline.cancellable(), &error);
    if (service == nullptr || error != nullptr) {
        if (service != nullptr)
            g_object_unref(service);
        return fail(take_error(error, operation, deadline));
    }
    ServiceHandle handle(service);
    LUMETRA_TRY(present, service_present(service, operation, deadline));
    if (!*present)
        return fail(fmt::format("Secret Service {}: no Secret Service is running on the session bus", operation));
    return handle;
}

// The items with this service and account, unlocked. An item that stays locked (the user dismissed
// the unlock prompt, or there is no one to ask) is a failure, never "no item".
Result<ItemList> find_items(SecretService* service, std::string const& service_name, std::string const& account,
    char const* operation, CallDeadline const& deadline)
{
    std::unique_ptr<GHashTable, HashTableUnref> attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(service_name.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));

    GError* error = nullptr;
    ItemList items(secret_service_search_sync(
        service, password_schema(), attributes.get(), SECRET_SEARCH_ALL, deadline.cancellable(), &error));
    if (error != nullptr)
        return fail(take_error(error, operation, deadline));

    GList* locked = nullptr;
    for (GList* node = items.get(); node != nullptr; node = node->next) {
        if (secret_item_get_locked(SECRET_ITEM(node->data)))
            locked = g_list_append(locked, node->data);
    }
    if (locked == nullptr)
        return items;
    guint const wanted = g_list_length(locked);
    gint const unlocked = secret_service_unlock_sync(service, locked, deadline.cancellable(), nullptr, &error);
    g_list_free(locked);
    if (error != nullptr) {
        if (deadline.expired())
            return fail(take_error(error, operation, deadline));
        std::string const reason = error->message != nullptr ? error->message : "unlock failed";
        g_error_free(error);
        return fail(fmt::format("Secret Service {}: the keyring is locked ({})", operation, reason));
    }
    if (unlocked < 0 || static_cast<guint>(unlocked) < wanted)
        return fail(fmt::format("Secret Service {}: the keyring is locked", operation));
    return items;
}

class SecretServiceKeychain final : public Keychain {
public:
    Result<std::optional<std::string>> get_password(std::string_view service, std::string_view account) override
    {
        LUMETRA_TRY(found, begin_item_call(service, account, "lookup"));
        auto const& deadline = *found->call->deadline;
        if (!found->items)
            return std::optional<std::string>();

        auto* const item = SECRET_ITEM(found->items.get()->data);
        GError* error = nullptr;
        if (!secret_item_load_secret_sync(item, deadline.cancellable(), &error) || error != nullptr)
            return fail(take_error(error, "lookup", deadline));
        SecretValue* value = secret_item_get_secret(item);
        if (value == nullptr)
            return fail("Secret Service lookup: the item's secret could not be read");
        gsize length = 0;
        char const* bytes = secret_value_get(value, &length);
        std::string result(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
        secret_value_unref(value); // Wipes the copy libsecret made.
        return result;
    }

    Result<void> set_password(std::string_view service, std::string_view account, std::string_view password) override
    {
        if (has_nul(service) || has_nul(account) || has_nul(password))
            return fail("Secret Service store: the text holds a NUL character");
        LUMETRA_TRY(call, begin_call("store"));
        auto const& deadline = *(*call)->deadline;
        std::string const service_text(service);
        std::string const account_text(account);
        std::string const password_text(password);
        std::string const label = fmt::format("{} ({})", service_text, account_text);
        GError* error = nullptr;
        gboolean const stored = secret_password_store_sync(password_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
            password_text.c_str(), deadline.cancellable(), &error, "service", service_text.c_str(), "account",
            account_text.c_str(), nullptr);
        if (error != nullptr || !stored)
            return fail(take_error(error, "store", deadline));
        return {};
    }

    Result<bool> delete_password(std::string_view service, std::string_view account) override
    {
        LUMETRA_TRY(found, begin_item_call(service, account, "delete"));
        auto const& deadline = *found->call->deadline;
        for (GList* node = found->items.get(); node != nullptr; node = node->next) {
            GError* error = nullptr;
            if (!secret_item_delete_sync(SECRET_ITEM(node->data), deadline.cancellable(), &error) || error != nullptr)
                return fail(take_error(error, "delete", deadline));
        }
        return found->items != nullptr;
    }

private:
    // What one call holds from its start to its end: its turn, its deadline, the service.
    struct Call {
        std::unique_lock<std::timed_mutex> turn;
        std::optional<CallDeadline> deadline; // starts once the turn is taken
        ServiceHandle service;
    };

    // One call at a time: two prompts for one keyring would only confuse the user. Waiting for the
    // turn is bounded like the call itself.
    Result<std::unique_ptr<Call>> begin_call(char const* operation)
    {
        auto call = std::make_unique<Call>();
        call->turn = std::unique_lock(m_calls, std::defer_lock);
        if (!call->turn.try_lock_for(CALL_LIMIT))
            return fail(fmt::format("Secret Service {}: another keychain call did not finish within {} seconds",
                operation, CALL_LIMIT.count()));
        call->deadline.emplace(CALL_LIMIT);
        LUMETRA_TRY(connected, connect_service(operation, *call->deadline));
        call->service = std::move(*connected);
        return call;
    }

    // A call on what is stored under the two names: the names checked, the turn taken, the items
    // found. The items go before the call that holds the turn.
    struct ItemCall {
        std::unique_ptr<Call> call;
        ItemList items;
    };

    Result<ItemCall> begin_item_call(std::string_view service, std::string_view account, char const* operation)
    {
        if (has_nul(service) || has_nul(account))
            return fail(fmt::format("Secret Service {}: a name holds a NUL character", operation));
        LUMETRA_TRY(call, begin_call(operation));
        LUMETRA_TRY(items,
            find_items(
                (*call)->service.get(), std::string(service), std::string(account), operation, *(*call)->deadline));
        return ItemCall { std::move(*call), std::move(*items) };
    }

    std::timed_mutex m_calls;
};

} // namespace

std::unique_ptr<Keychain> make_secret_service_keychain()
{
    return std::make_unique<SecretServiceKeychain>();
}

} // namespace lumetra::platform

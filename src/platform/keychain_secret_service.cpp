#include "platform/keychain.hpp"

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

// Takes ownership of the error and turns it into the layer's own text.
std::string take_error(GError* error, char const* operation)
{
    std::string text = error != nullptr && error->message != nullptr
        ? fmt::format("Secret Service {}: {}", operation, error->message)
        : fmt::format("Secret Service {} failed", operation);
    if (error != nullptr)
        g_error_free(error);
    return text;
}

// libsecret takes attribute values and passwords as C strings.
bool has_nul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

class SecretServiceKeychain final : public Keychain {
public:
    Result<std::optional<std::string>> get_password(std::string_view service, std::string_view account) override
    {
        if (has_nul(service) || has_nul(account))
            return fail("Secret Service lookup: a name holds a NUL character");
        std::string const service_text(service);
        std::string const account_text(account);
        GError* error = nullptr;
        gchar* password = secret_password_lookup_sync(password_schema(), nullptr, &error, "service",
            service_text.c_str(), "account", account_text.c_str(), nullptr);
        if (error != nullptr) {
            if (password != nullptr)
                secret_password_free(password);
            return fail(take_error(error, "lookup"));
        }
        if (password == nullptr)
            return std::optional<std::string>();
        std::string result(password);
        secret_password_free(password); // Wipes the copy libsecret made.
        return result;
    }

    Result<void> set_password(std::string_view service, std::string_view account, std::string_view password) override
    {
        if (has_nul(service) || has_nul(account) || has_nul(password))
            return fail("Secret Service store: the text holds a NUL character");
        std::string const service_text(service);
        std::string const account_text(account);
        std::string const password_text(password);
        std::string const label = fmt::format("{} ({})", service_text, account_text);
        GError* error = nullptr;
        gboolean const stored = secret_password_store_sync(password_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
            password_text.c_str(), nullptr, &error, "service", service_text.c_str(), "account", account_text.c_str(),
            nullptr);
        if (error != nullptr || !stored)
            return fail(take_error(error, "store"));
        return {};
    }

    Result<bool> delete_password(std::string_view service, std::string_view account) override
    {
        if (has_nul(service) || has_nul(account))
            return fail("Secret Service delete: a name holds a NUL character");
        std::string const service_text(service);
        std::string const account_text(account);
        GError* error = nullptr;
        gboolean const removed = secret_password_clear_sync(password_schema(), nullptr, &error, "service",
            service_text.c_str(), "account", account_text.c_str(), nullptr);
        if (error != nullptr)
            return fail(take_error(error, "delete"));
        return removed != FALSE;
    }
};

} // namespace

std::unique_ptr<Keychain> make_secret_service_keychain()
{
    return std::make_unique<SecretServiceKeychain>();
}

} // namespace lumetra::platform

/*
 * Reads and deletes the API key item through a keychain shared by the whole process: the Secret
 * Service one, built on first use unless use_keychain installed another. Each ApiKeyEntry holds
 * its own reference, so it keeps using its keychain even after use_keychain replaces the process's
 * choice.
 */
#include "store/key_store.hpp"

#include <mutex>

namespace lumetra::store {

namespace {

// The build hands in the identifier from the application's one identity file.
constexpr std::string_view KEYCHAIN_SERVICE = LUMETRA_IDENTIFIER;

std::mutex keychain_mutex;
std::shared_ptr<platform::Keychain> chosen_keychain;

std::shared_ptr<platform::Keychain> current_keychain()
{
    std::lock_guard lock(keychain_mutex);
    // A null result is not remembered, so each later call tries to build it again.
    if (!chosen_keychain)
        chosen_keychain = platform::make_secret_service_keychain();
    return chosen_keychain;
}

} // namespace

void use_keychain(std::shared_ptr<platform::Keychain> keychain)
{
    std::lock_guard lock(keychain_mutex);
    // Passing nullptr makes the next current_keychain call build the Secret Service keychain
    // again.
    chosen_keychain = std::move(keychain);
}

ApiKeyEntry::ApiKeyEntry(std::shared_ptr<platform::Keychain> keychain)
    : m_keychain(std::move(keychain))
{
}

Result<std::optional<std::string>> ApiKeyEntry::get_password() const
{
    return m_keychain->get_password(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT);
}

Result<void> ApiKeyEntry::set_password(std::string_view password) const
{
    return m_keychain->set_password(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT, password);
}

Result<bool> ApiKeyEntry::delete_password() const
{
    return m_keychain->delete_password(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT);
}

Result<ApiKeyEntry> api_key_entry()
{
    auto keychain = current_keychain();
    if (!keychain)
        return fail("no keychain is available");
    return ApiKeyEntry(std::move(keychain));
}

Result<std::optional<std::string>> load_saved_key()
{
    LUMETRA_TRY(entry, api_key_entry());
    return entry->get_password();
}

Result<void> forget_saved_key()
{
    LUMETRA_TRY(entry, api_key_entry());
    // A false answer (no item was stored) passes as success; only the keychain's error fails.
    LUMETRA_TRY(removed, entry->delete_password());
    return {};
}

} // namespace lumetra::store

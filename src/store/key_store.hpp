#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain.hpp"
#include "result.hpp"

// The API key, kept in one keychain item: its service is the application's identifier
// ("kr.perlwick.lumetra.tool"), its account "api-key".
// The keychain behind it is the Secret Service unless a test hands in another one.
namespace lumetra::store {

inline constexpr std::string_view KEYCHAIN_ACCOUNT = "api-key";

// Replaces the keychain that every later key operation uses; nullptr goes back to the Secret Service.
void use_keychain(std::shared_ptr<platform::Keychain> keychain);

// A handle to the API key item. Holding one does not touch the stored key.
class ApiKeyEntry {
public:
    explicit ApiKeyEntry(std::shared_ptr<platform::Keychain> keychain);

    [[nodiscard]] Result<std::optional<std::string>> get_password() const;
    [[nodiscard]] Result<void> set_password(std::string_view password) const;
    // True when an item was removed, false when there was none.
    [[nodiscard]] Result<bool> delete_password() const;

private:
    std::shared_ptr<platform::Keychain> m_keychain;
};

[[nodiscard]] Result<ApiKeyEntry> api_key_entry();

// The stored key, nothing when there is none, or the keychain's error text.
[[nodiscard]] Result<std::optional<std::string>> load_saved_key();

// Deletes the item; no item is not an error.
[[nodiscard]] Result<void> forget_saved_key();

} // namespace lumetra::store

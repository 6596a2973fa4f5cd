#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

// One generic-password item of the platform's keychain, named by service and account. A missing
// item is an answer, not a failure; failures carry the keychain layer's own error text.
namespace lumetra::platform {

class Keychain {
public:
    virtual ~Keychain() = default;

    // The stored password, or nothing when no item exists.
    [[nodiscard]] virtual Result<std::optional<std::string>> get_password(
        std::string_view service, std::string_view account)
        = 0;
    // Creates the item or replaces its password.
    [[nodiscard]] virtual Result<void> set_password(
        std::string_view service, std::string_view account, std::string_view password)
        = 0;
    // True when an item was removed, false when there was none.
    [[nodiscard]] virtual Result<bool> delete_password(std::string_view service, std::string_view account) = 0;
};

// The desktop's Secret Service (through libsecret), the store the program uses on Linux.
[[nodiscard]] std::unique_ptr<Keychain> make_secret_service_keychain();

} // namespace lumetra::platform

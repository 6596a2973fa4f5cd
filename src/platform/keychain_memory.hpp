#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/keychain.hpp"

namespace lumetra::platform {

// A keychain in memory, for tests. `fail_with` makes every later call fail with that text until
// `stop_failing`, so callers' handling of keychain errors can be shown.
class MemoryKeychain final : public Keychain {
public:
    [[nodiscard]] Result<std::optional<std::string>> get_password(
        std::string_view service, std::string_view account) override;
    [[nodiscard]] Result<void> set_password(
        std::string_view service, std::string_view account, std::string_view password) override;
    [[nodiscard]] Result<bool> delete_password(std::string_view service, std::string_view account) override;

    void fail_with(std::string message);
    void stop_failing();
    // The items, keyed by (service, account).
    [[nodiscard]] std::map<std::pair<std::string, std::string>, std::string> items() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::string> m_items;
    std::optional<std::string> m_failure;
};

} // namespace lumetra::platform

/*
 * Serves keychain calls from a map keyed by (service, account), each call under one mutex. While a
 * failure text is set, every password call returns it before touching the map.
 */
#include "platform/keychain_memory.hpp"

namespace lumetra::platform {

Result<std::optional<std::string>> MemoryKeychain::get_password(std::string_view service, std::string_view account)
{
    std::lock_guard lock(m_mutex);
    if (m_failure)
        return fail(*m_failure);
    auto const found = m_items.find({ std::string(service), std::string(account) });
    // A missing item is an empty optional, not a failure.
    if (found == m_items.end())
        return std::optional<std::string>();
    return found->second;
}

Result<void> MemoryKeychain::set_password(std::string_view service, std::string_view account, std::string_view password)
{
    std::lock_guard lock(m_mutex);
    if (m_failure)
        return fail(*m_failure);
    // operator[] creates the item or overwrites its password, so a repeated set replaces the
    // earlier one.
    m_items[{ std::string(service), std::string(account) }] = std::string(password);
    return {};
}

Result<bool> MemoryKeychain::delete_password(std::string_view service, std::string_view account)
{
    std::lock_guard lock(m_mutex);
    if (m_failure)
        return fail(*m_failure);
    // For a map, erase counts 0 or 1 removed items, which becomes the flag.
    return m_items.erase({ std::string(service), std::string(account) }) > 0;
}

void MemoryKeychain::fail_with(std::string message)
{
    std::lock_guard lock(m_mutex);
    m_failure = std::move(message);
}

void MemoryKeychain::stop_failing()
{
    std::lock_guard lock(m_mutex);
    m_failure.reset();
}

std::map<std::pair<std::string, std::string>, std::string> MemoryKeychain::items() const
{
    std::lock_guard lock(m_mutex);
    return m_items;
}

} // namespace lumetra::platform

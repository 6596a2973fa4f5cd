#pragma once

#include <expected>
#include <string>

namespace lumetra {

// Failures travel upward as values; the text says what failed, where and why.
template <class T>
using Result = std::expected<T, std::string>;

// Shorthand for the failure branch: `return fail("…")`.
[[nodiscard]] inline std::unexpected<std::string> fail(std::string message)
{
    return std::unexpected(std::move(message));
}

} // namespace lumetra

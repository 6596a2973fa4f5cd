#pragma once

#include <expected>
#include <string>
#include <utility>

namespace lumetra {

// Failures travel upward as values; the text says what failed, where and why.
template <class T> using Result = std::expected<T, std::string>;

// Shorthand for the failure branch: `return fail("…")`.
[[nodiscard]] inline std::unexpected<std::string> fail(std::string message)
{
    return std::unexpected(std::move(message));
}

} // namespace lumetra

// Forwarding a failure unchanged is the common case, so it is written once. A forward that puts
// context in front of the text stays spelled out where it happens.
//
//   LUMETRA_TRY(text, read_config_file(path));   // declares `text`, returns its failure
//   LUMETRA_TRY_STEP(write_config_file(path));    // the value is not needed afterwards
//
// The expression is variadic so that braces and template arguments with commas pass through.
#define LUMETRA_TRY(variable, ...)                                                                                     \
    auto variable = (__VA_ARGS__);                                                                                     \
    if (!variable)                                                                                                     \
    return std::unexpected(std::move(variable).error())

#define LUMETRA_TRY_STEP(...)                                                                                          \
    do {                                                                                                               \
        if (auto lumetra_try_step = (__VA_ARGS__); !lumetra_try_step)                                                  \
            return std::unexpected(std::move(lumetra_try_step).error());                                               \
    } while (false)

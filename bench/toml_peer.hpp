#pragma once

// toml++ lives in its own translation unit: its namespace is ::toml, ours is lumetra::toml.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumetra::bench {

// Parses with toml++ and returns the number of top-level keys, so the work cannot be skipped.
std::size_t parse_with_tomlplusplus(std::string_view text);
// Parses with toml++ and writes the table back out in toml++'s own form.
std::string round_trip_with_tomlplusplus(std::string_view text);

} // namespace lumetra::bench

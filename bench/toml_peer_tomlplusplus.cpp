/*
 * Both functions parse the whole text with toml++ and return something built from the result,
 * either the top-level key count or the table streamed back out as text.
 */
#include "toml_peer.hpp"

#include <sstream>
#include <toml++/toml.h>

namespace lumetra::bench {

std::size_t parse_with_tomlplusplus(std::string_view text)
{
    auto table = ::toml::parse(text);
    return table.size();
}

std::string round_trip_with_tomlplusplus(std::string_view text)
{
    auto table = ::toml::parse(text);
    std::ostringstream out;
    out << table;
    return std::move(out).str();
}

} // namespace lumetra::bench

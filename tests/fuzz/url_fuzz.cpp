#include "formats/url.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// Serializing is idempotent: a URL read back from its own serialization serializes the same way.
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    auto const first = lumetra::url::parse(input);
    if (!first)
        return 0;
    std::string const href = first->href();
    auto const second = lumetra::url::parse(href);
    if (!second) {
        std::fprintf(stderr, "serialization does not parse: %s (%s)\n", href.c_str(), second.error().c_str());
        std::abort();
    }
    if (second->href() != href) {
        std::fprintf(stderr, "serialization is not stable: %s -> %s\n", href.c_str(), second->href().c_str());
        std::abort();
    }
    // Relative resolution against what was parsed must not crash either.
    (void)lumetra::url::parse(input, *first);
    return 0;
}

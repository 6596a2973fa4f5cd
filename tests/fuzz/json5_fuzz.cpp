#include "formats/json5.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any input either fails with a positioned message or gives a value whose JSON text reads back to the
// same JSON text (the writer must never throw on what the reader produced).
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto const value = lumetra::json5::parse(text);
    if (!value) {
        if (value.error().empty() || value.error().find(": ") == std::string::npos)
            std::abort();
        return 0;
    }
    auto const printed = value->dump();
    auto const again = lumetra::json5::parse(printed);
    if (!again || again->dump() != printed)
        std::abort();
    auto const ordered = lumetra::json5::parse_ordered(text);
    if (!ordered)
        std::abort();
    return 0;
}

#include "formats/json5.hpp"
#include "formats/strict_json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

// Any input either fails with a positioned message or gives a value whose JSON text reads back to the
// same JSON text (the writer must never throw on what the reader produced); the compact tree agrees.
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    // Plain JSON read as a tree prints as nlohmann's reading of it.
    lumetra::strict_json::Options plain_options;
    plain_options.max_depth = lumetra::json5::MAX_DEPTH;
    if (auto const strict = lumetra::strict_json::read(text, plain_options)) {
        // nlohmann takes a NUL byte for the end of its input.
        auto const plain = lumetra::json5::parse_tree(text.substr(0, text.find('\0')), lumetra::json5::Dialect::Json);
        std::string plain_printed;
        if (!plain || !lumetra::json5::print_tree(plain_printed, *plain, 2) || plain_printed != strict->dump(2))
            std::abort();
    }
    auto const value = lumetra::json5::parse(text);
    // The compact tree reads the same: the same failure, or the value's print byte for byte.
    auto const tree = lumetra::json5::parse_tree(text);
    if (tree.has_value() != value.has_value() || (!value && tree.error() != value.error()))
        std::abort();
    if (!value) {
        if (value.error().empty() || value.error().find(": ") == std::string::npos)
            std::abort();
        return 0;
    }
    std::string tree_printed;
    if (!lumetra::json5::print_tree(tree_printed, *tree, 2) || tree_printed != value->dump(2))
        std::abort();
    auto const printed = value->dump();
    auto const again = lumetra::json5::parse(printed);
    if (!again || again->dump() != printed)
        std::abort();
    auto const ordered = lumetra::json5::parse_ordered(text);
    if (!ordered)
        std::abort();
    return 0;
}

// Prints what lower-casing does, for a script that compares it with JavaScript's toLowerCase:
//   unicode_lower_table --table   one line per code point that changes ("41 61": hex code point, then
//                                 the UTF-8 bytes of its lower-case form in hex), and "x -" for each
//                                 code point that the Unicode tables here do not assign yet
//   unicode_lower_table           one JSON string per input line, answered with its lower-case form
#include "formats/unicode.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include <iostream>
#include <string>
#include <string_view>

int main(int argc, char** argv)
{
    if (argc > 1 && std::string_view(argv[1]) == "--table") {
        std::string out;
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            if (utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_CN) {
                out += fmt::format("{:x} -\n", static_cast<std::uint32_t>(c));
                continue;
            }
            std::string text;
            lumetra::unicode::append_utf8(text, c);
            auto const lowered = lumetra::unicode::to_lower(text);
            if (lowered == text)
                continue;
            out += fmt::format("{:x} ", static_cast<std::uint32_t>(c));
            for (unsigned char byte : lowered)
                out += fmt::format("{:02x}", byte);
            out.push_back('\n');
        }
        std::cout << out;
        return 0;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        try {
            auto const input = nlohmann::json::parse(line).get<std::string>();
            std::cout << nlohmann::json(lumetra::unicode::to_lower(input)).dump() << "\n";
        } catch (nlohmann::json::exception const& e) {
            std::cerr << "unicode_lower_table: not a JSON string: " << e.what() << "\n";
            return 2;
        }
    }
    return 0;
}

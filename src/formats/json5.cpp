#include "formats/json5.hpp"

#include "formats/unicode.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <string>

namespace lumetra::json5 {

namespace {

// Where a message points: 1-based line and column, the column counted in code points.
std::string position_of(std::string_view text, std::size_t offset)
{
    std::size_t line = 1;
    std::size_t column = 1;
    std::size_t i = 0;
    while (i < offset && i < text.size()) {
        auto const byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            ++line;
            column = 1;
            ++i;
        } else if (byte == '\r') {
            ++line;
            column = 1;
            ++i;
            if (i < offset && i < text.size() && text[i] == '\n')
                ++i;
        } else if (byte < 0x80) {
            ++column;
            ++i;
        } else {
            auto const decoded = unicode::decode_utf8(text.substr(i));
            if (decoded.valid && (decoded.code_point == 0x2028 || decoded.code_point == 0x2029)) {
                ++line;
                column = 1;
            } else {
                ++column;
            }
            i += decoded.length;
        }
    }
    return fmt::format("{}:{}", line, column);
}

bool is_space_separator(char32_t c)
{
    return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000
        || c == 0xFEFF || c == 0x2028 || c == 0x2029;
}

bool is_identifier_start(char32_t c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_')
        return true;
    if (c < 0x80 || c > 0x10FFFF)
        return false;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
        return true;
    default:
        return false;
    }
}

bool is_identifier_part(char32_t c)
{
    if (is_identifier_start(c) || (c >= '0' && c <= '9') || c == 0x200C || c == 0x200D)
        return true;
    if (c < 0x80 || c > 0x10FFFF)
        return false;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_PC:
        return true;
    default:
        return false;
    }
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

template <class Json> class Parser {
public:
    explicit Parser(std::string_view text)
        : m_text(text)
    {
    }

    Result<Json> run()
    {
        if (auto const bad = unicode::find_invalid_utf8(m_text); bad != std::string_view::npos)
            return failure(bad, "invalid UTF-8");
        Json value;
        if (!skip_space())
            return failure();
        if (at_end())
            return failure(m_pos, "no value: the document is empty");
        if (!parse_value(value, 0))
            return failure();
        if (!skip_space())
            return failure();
        if (!at_end())
            return failure(m_pos, fmt::format("{} after the value", describe_here()));
        return value;
    }

private:
    using Object = typename Json::object_t;
    using Array = typename Json::array_t;

    std::string_view m_text;
    std::size_t m_pos = 0;
    std::size_t m_error_pos = 0;
    std::string m_error;

    bool at_end() const { return m_pos >= m_text.size(); }
    char peek() const { return m_text[m_pos]; }

    bool error(std::size_t at, std::string message)
    {
        m_error_pos = at;
        m_error = std::move(message);
        return false;
    }

    std::unexpected<std::string> failure(std::size_t at, std::string message)
    {
        error(at, std::move(message));
        return failure();
    }

    std::unexpected<std::string> failure() const
    {
        return fail(fmt::format("{}: {}", position_of(m_text, m_error_pos), m_error));
    }

    unicode::Decoded decode_here() const { return unicode::decode_utf8(m_text.substr(m_pos)); }

    std::string describe_here() const
    {
        if (at_end())
            return "end of input";
        auto const c = decode_here().code_point;
        if (c >= 0x21 && c < 0x7F)
            return fmt::format("unexpected character '{}'", static_cast<char>(c));
        return fmt::format("unexpected character U+{:04X}", static_cast<std::uint32_t>(c));
    }

    bool unexpected_here() { return error(m_pos, describe_here()); }

    bool skip_space()
    {
        while (!at_end()) {
            char const c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                ++m_pos;
            } else if (c == '/') {
                if (m_pos + 1 >= m_text.size())
                    return unexpected_here();
                char const next = m_text[m_pos + 1];
                if (next == '/') {
                    skip_line_comment();
                } else if (next == '*') {
                    auto const end = m_text.find("*/", m_pos + 2);
                    if (end == std::string_view::npos)
                        return error(m_pos, "unterminated block comment");
                    m_pos = end + 2;
                } else {
                    return unexpected_here();
                }
            } else if (static_cast<unsigned char>(c) >= 0x80) {
                auto const decoded = decode_here();
                if (!is_space_separator(decoded.code_point))
                    return true;
                m_pos += decoded.length;
            } else {
                return true;
            }
        }
        return true;
    }

    void skip_line_comment()
    {
        m_pos += 2;
        while (!at_end()) {
            char const c = peek();
            if (c == '\n' || c == '\r')
                return;
            if (static_cast<unsigned char>(c) == 0xE2) {
                auto const decoded = decode_here();
                if (decoded.code_point == 0x2028 || decoded.code_point == 0x2029)
                    return;
                m_pos += decoded.length;
                continue;
            }
            ++m_pos;
        }
    }

    bool expect_word(std::string_view word)
    {
        if (m_text.substr(m_pos, word.size()) != word)
            return unexpected_here_in_word(word);
        m_pos += word.size();
        return true;
    }

    // Points at the first character where the text stops spelling the word.
    bool unexpected_here_in_word(std::string_view word)
    {
        std::size_t i = 0;
        while (m_pos + i < m_text.size() && i < word.size() && m_text[m_pos + i] == word[i])
            ++i;
        m_pos += i;
        return unexpected_here();
    }

    bool parse_value(Json& out, int depth)
    {
        if (at_end())
            return unexpected_here();
        switch (peek()) {
        case '{':
            return parse_object(out, depth + 1);
        case '[':
            return parse_array(out, depth + 1);
        case '"':
        case '\'': {
            std::string text;
            if (!parse_string(text))
                return false;
            out = Json(std::move(text));
            return true;
        }
        case 'n':
            if (!expect_word("null"))
                return false;
            out = nullptr;
            return true;
        case 't':
            if (!expect_word("true"))
                return false;
            out = true;
            return true;
        case 'f':
            if (!expect_word("false"))
                return false;
            out = false;
            return true;
        default:
            return parse_number(out);
        }
    }

    // What follows the opening of a container or the ',' after an item: `close` ends the container
    // (after a ',' too, as JSON5 allows), anything else begins the next item.
    enum class Next { Item, Closed, Failed };

    Next item_or_close(char close)
    {
        if (!skip_space())
            return Next::Failed;
        if (!at_end() && peek() == close) {
            ++m_pos;
            return Next::Closed;
        }
        return Next::Item;
    }

    // What follows an item: `close`, or a ',' and then what `item_or_close` reads.
    Next after_item(char close)
    {
        if (!skip_space())
            return Next::Failed;
        if (at_end()) {
            error(m_pos, fmt::format("expected ',' or '{}', found end of input", close));
            return Next::Failed;
        }
        if (peek() == close) {
            ++m_pos;
            return Next::Closed;
        }
        if (peek() != ',') {
            error(m_pos, fmt::format("expected ',' or '{}', found {}", close, describe_found()));
            return Next::Failed;
        }
        ++m_pos;
        return item_or_close(close);
    }

    bool parse_object(Json& out, int depth)
    {
        if (depth > MAX_DEPTH)
            return error(m_pos, fmt::format("nesting deeper than {} levels", MAX_DEPTH));
        ++m_pos; // '{'
        out = Json::object();
        auto& members = *out.template get_ptr<Object*>();
        std::string key;
        for (Next next = item_or_close('}'); next != Next::Closed; next = after_item('}')) {
            if (next == Next::Failed)
                return false;
            key.clear();
            if (!parse_key(key))
                return false;
            if (!skip_space())
                return false;
            if (at_end() || peek() != ':')
                return error(m_pos, fmt::format("expected ':' after the key, found {}", describe_found()));
            ++m_pos;
            if (!skip_space())
                return false;
            Json value;
            if (!parse_value(value, depth))
                return false;
            members[key] = std::move(value);
        }
        return true;
    }

    bool parse_array(Json& out, int depth)
    {
        if (depth > MAX_DEPTH)
            return error(m_pos, fmt::format("nesting deeper than {} levels", MAX_DEPTH));
        ++m_pos; // '['
        out = Json::array();
        auto& elements = *out.template get_ptr<Array*>();
        for (Next next = item_or_close(']'); next != Next::Closed; next = after_item(']')) {
            if (next == Next::Failed)
                return false;
            elements.emplace_back();
            if (!parse_value(elements.back(), depth))
                return false;
        }
        return true;
    }

    std::string describe_found() const
    {
        if (at_end())
            return "end of input";
        auto const c = decode_here().code_point;
        if (c >= 0x21 && c < 0x7F)
            return fmt::format("'{}'", static_cast<char>(c));
        return fmt::format("U+{:04X}", static_cast<std::uint32_t>(c));
    }

    bool parse_key(std::string& key)
    {
        if (at_end())
            return error(m_pos, "expected a key, found end of input");
        if (peek() == '"' || peek() == '\'')
            return parse_string(key);
        return parse_identifier(key);
    }

    // One identifier character, written as itself or as a \u escape; false when there is none here.
    bool read_identifier_char(char32_t& c, std::size_t& length, bool& escaped)
    {
        if (at_end())
            return false;
        if (peek() == '\\') {
            escaped = true;
            if (m_pos + 6 > m_text.size() || m_text[m_pos + 1] != 'u')
                return false;
            char32_t value = 0;
            for (std::size_t i = 2; i < 6; ++i) {
                int const digit = hex_value(m_text[m_pos + i]);
                if (digit < 0)
                    return false;
                value = value * 16 + static_cast<char32_t>(digit);
            }
            c = value;
            length = 6;
            return true;
        }
        escaped = false;
        auto const decoded = decode_here();
        c = decoded.code_point;
        length = decoded.length;
        return true;
    }

    bool parse_identifier(std::string& key)
    {
        std::size_t const start = m_pos;
        char32_t c = 0;
        std::size_t length = 0;
        bool escaped = false;
        if (!read_identifier_char(c, length, escaped) || !is_identifier_start(c)) {
            if (escaped)
                return error(start, "invalid escape in a key");
            return error(start, fmt::format("expected a key, found {}", describe_found()));
        }
        while (true) {
            if (escaped)
                unicode::append_utf8(key, c);
            else
                key.append(m_text.substr(m_pos, length));
            m_pos += length;
            std::size_t const here = m_pos;
            if (!read_identifier_char(c, length, escaped))
                return !escaped || error(here, "invalid escape in a key");
            if (!is_identifier_part(c)) {
                if (escaped)
                    return error(here, "invalid escape in a key");
                return true;
            }
        }
    }

    bool read_hex(std::size_t digits, char32_t& value)
    {
        value = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            if (at_end())
                return error(m_pos, "unterminated string");
            int const digit = hex_value(peek());
            if (digit < 0)
                return error(m_pos, fmt::format("expected a hexadecimal digit, found {}", describe_found()));
            value = value * 16 + static_cast<char32_t>(digit);
            ++m_pos;
        }
        return true;
    }

    bool parse_string(std::string& out)
    {
        char const quote = peek();
        std::size_t const start = m_pos;
        ++m_pos;
        while (true) {
            std::size_t const chunk = m_pos;
            while (!at_end()) {
                char const c = peek();
                if (c == quote || c == '\\' || c == '\n' || c == '\r')
                    break;
                ++m_pos;
            }
            out.append(m_text.substr(chunk, m_pos - chunk));
            if (at_end())
                return error(start, "unterminated string");
            char const c = peek();
            if (c == quote) {
                ++m_pos;
                return true;
            }
            if (c != '\\')
                return error(m_pos, "a line break in a string must be escaped");
            ++m_pos;
            if (!parse_escape(out))
                return false;
        }
    }

    bool parse_escape(std::string& out)
    {
        if (at_end())
            return error(m_pos, "unterminated string");
        std::size_t const at = m_pos - 1;
        char const c = peek();
        ++m_pos;
        switch (c) {
        case 'b':
            out.push_back('\b');
            return true;
        case 'f':
            out.push_back('\f');
            return true;
        case 'n':
            out.push_back('\n');
            return true;
        case 'r':
            out.push_back('\r');
            return true;
        case 't':
            out.push_back('\t');
            return true;
        case 'v':
            out.push_back('\v');
            return true;
        case '0':
            if (!at_end() && is_digit(peek()))
                return error(at, "octal escapes are not allowed");
            out.push_back('\0');
            return true;
        case '\n':
            return true;
        case '\r':
            if (!at_end() && peek() == '\n')
                ++m_pos;
            return true;
        case 'x': {
            char32_t value = 0;
            if (!read_hex(2, value))
                return false;
            unicode::append_utf8(out, value);
            return true;
        }
        case 'u': {
            char32_t value = 0;
            if (!read_hex(4, value))
                return false;
            if (value >= 0xD800 && value <= 0xDBFF && m_text.substr(m_pos, 2) == "\\u") {
                // A pair of escapes spells one code point outside the basic plane.
                std::size_t const saved = m_pos;
                m_pos += 2;
                char32_t low = 0;
                if (read_hex(4, low) && low >= 0xDC00 && low <= 0xDFFF) {
                    value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
                } else {
                    m_error.clear();
                    m_pos = saved;
                }
            }
            // append_utf8 turns a surrogate left alone into U+FFFD.
            unicode::append_utf8(out, value);
            return true;
        }
        default:
            if (is_digit(c))
                return error(at, "octal escapes are not allowed");
            // Every other character, U+2028 and U+2029 included, stands for itself; a line separator
            // after a backslash continues the line.
            --m_pos;
            auto const decoded = decode_here();
            if (decoded.code_point != 0x2028 && decoded.code_point != 0x2029)
                out.append(m_text.substr(m_pos, decoded.length));
            m_pos += decoded.length;
            return true;
        }
    }

    bool parse_number(Json& out)
    {
        std::size_t const start = m_pos;
        bool negative = false;
        char c = peek();
        if (c == '+' || c == '-') {
            negative = c == '-';
            ++m_pos;
            if (at_end())
                return unexpected_here();
            c = peek();
        }
        if (c == 'I') {
            if (!expect_word("Infinity"))
                return false;
            out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
            return true;
        }
        if (c == 'N') {
            if (!expect_word("NaN"))
                return false;
            out = std::numeric_limits<double>::quiet_NaN();
            return true;
        }
        if (c == '0' && m_pos + 1 < m_text.size() && (m_text[m_pos + 1] == 'x' || m_text[m_pos + 1] == 'X'))
            return parse_hex_number(out, negative);
        if (!is_digit(c) && c != '.') {
            m_pos = start;
            return error(m_pos, fmt::format("expected a value, found {}", describe_found()));
        }

        std::size_t const int_start = m_pos;
        while (!at_end() && is_digit(peek()))
            ++m_pos;
        std::string_view const int_digits = m_text.substr(int_start, m_pos - int_start);
        if (int_digits.size() > 1 && int_digits[0] == '0')
            return error(int_start, "leading zeros are not allowed");
        bool is_float = false;
        std::string_view fraction;
        if (!at_end() && peek() == '.') {
            is_float = true;
            ++m_pos;
            std::size_t const fraction_start = m_pos;
            while (!at_end() && is_digit(peek()))
                ++m_pos;
            fraction = m_text.substr(fraction_start, m_pos - fraction_start);
            if (int_digits.empty() && fraction.empty())
                return error(int_start, "a number needs a digit");
        }
        std::string_view exponent;
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            ++m_pos;
            std::size_t const exponent_start = m_pos;
            if (!at_end() && (peek() == '+' || peek() == '-'))
                ++m_pos;
            std::size_t const digits_start = m_pos;
            while (!at_end() && is_digit(peek()))
                ++m_pos;
            if (m_pos == digits_start)
                return error(m_pos, fmt::format("expected a digit in the exponent, found {}", describe_found()));
            exponent = m_text.substr(exponent_start, m_pos - exponent_start);
        }

        if (!is_float) {
            if (negative && int_digits == "0") {
                out = -0.0;
                return true;
            }
            std::uint64_t magnitude = 0;
            auto const [end, status]
                = std::from_chars(int_digits.data(), int_digits.data() + int_digits.size(), magnitude);
            if (status == std::errc() && end == int_digits.data() + int_digits.size()) {
                if (!negative) {
                    out = magnitude;
                    return true;
                }
                if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
                    out = static_cast<std::int64_t>(0 - magnitude);
                    return true;
                }
            }
        }
        out = read_double(negative, int_digits, fraction, exponent);
        return true;
    }

    // from_chars wants a plain decimal form and, unlike strtod, ignores the process locale.
    static double read_double(
        bool negative, std::string_view int_digits, std::string_view fraction, std::string_view exponent)
    {
        std::string text;
        text.reserve(int_digits.size() + fraction.size() + exponent.size() + 3);
        text.append(int_digits.empty() ? "0" : int_digits);
        if (!fraction.empty()) {
            text.push_back('.');
            text.append(fraction);
        }
        if (!exponent.empty()) {
            text.push_back('e');
            text.append(exponent);
        }
        double value = 0;
        auto const [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (status == std::errc::result_out_of_range) {
            // Too large becomes infinity and too small zero, as in JavaScript; which one it is shows in
            // the position of the first significant digit against the exponent.
            long long shift = 0;
            bool seen_digit = false;
            for (char d : int_digits) {
                if (seen_digit || d != '0') {
                    seen_digit = true;
                    ++shift;
                }
            }
            if (!seen_digit) {
                for (char d : fraction) {
                    if (d != '0')
                        break;
                    --shift;
                }
            }
            long long exponent_value = 0;
            std::string_view digits = exponent;
            bool exponent_negative = false;
            if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
                exponent_negative = digits[0] == '-';
                digits.remove_prefix(1);
            }
            for (char d : digits) {
                exponent_value = std::min<long long>(exponent_value * 10 + (d - '0'), 1'000'000'000LL);
            }
            long long const magnitude = shift + (exponent_negative ? -exponent_value : exponent_value);
            value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        }
        return negative ? -value : value;
    }

    bool parse_hex_number(Json& out, bool negative)
    {
        m_pos += 2;
        std::size_t const digits_start = m_pos;
        std::uint64_t value = 0;
        bool overflow = false;
        double approximate = 0;
        while (!at_end() && hex_value(peek()) >= 0) {
            auto const digit = static_cast<std::uint64_t>(hex_value(peek()));
            approximate = approximate * 16 + static_cast<double>(digit);
            if (value > (std::numeric_limits<std::uint64_t>::max() >> 4))
                overflow = true;
            value = (value << 4) | digit;
            ++m_pos;
        }
        if (m_pos == digits_start)
            return error(m_pos, fmt::format("expected a hexadecimal digit, found {}", describe_found()));
        if (!overflow && !negative) {
            out = value;
            return true;
        }
        if (!overflow && value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
            if (value == 0) {
                out = -0.0;
                return true;
            }
            out = static_cast<std::int64_t>(0 - value);
            return true;
        }
        out = negative ? -approximate : approximate;
        return true;
    }
};

template <class Json> Result<Json> parse_as(std::string_view text)
{
    try {
        return Parser<Json>(text).run();
    } catch (std::bad_alloc const&) {
        return fail("out of memory while reading JSON5");
    } catch (std::exception const& e) {
        return fail(fmt::format("JSON5 reader failed: {}", e.what()));
    }
}

} // namespace

Result<nlohmann::json> parse(std::string_view text)
{
    return parse_as<nlohmann::json>(text);
}

Result<nlohmann::ordered_json> parse_ordered(std::string_view text)
{
    return parse_as<nlohmann::ordered_json>(text);
}

} // namespace lumetra::json5

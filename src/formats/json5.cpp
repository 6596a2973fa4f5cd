/*
 * Reads JSON5 text into nlohmann values or into a compact node tree, and prints such a tree back.
 * One recursive-descent Parser first checks that the text is UTF-8, then walks it once and hands
 * each value to a sink. JsonSink builds nlohmann values. TreeBuilder appends nodes whose strings
 * and keys stay offsets into the source text unless escapes forced a decoded copy. TreePrinter
 * prints a tree the way nlohmann prints the value `parse` gives for the same text, and can replace
 * or remove members at key paths; the dialect changes only how a negative integer zero is read.
 */
#include "formats/json5.hpp"

#include "formats/strict_json.hpp"
#include "formats/unicode.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <bit>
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
    // Only the bytes before `offset` are counted, and the count stops at the end of the text.
    // Example: in "aé\nb", offset 3 (the line break) gives "1:3", because the two bytes of é count
    // as one column.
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
            // A "\r\n" pair is one break: the '\n' is consumed with the '\r' as long as it lies
            // before `offset`.
            if (i < offset && i < text.size() && text[i] == '\n')
                ++i;
        } else if (byte < 0x80) {
            ++column;
            ++i;
        } else {
            // A multibyte character is decoded whole, so it adds one column. U+2028 and U+2029
            // start a new line, as skip_line_comment also treats them.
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
    // The Unicode space separators listed by value, plus the byte order mark and the two line
    // separators: the white space skip_space accepts beyond ASCII.
    return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000
        || c == 0xFEFF || c == 0x2028 || c == 0x2029;
}

bool is_identifier_start(char32_t c)
{
    // ASCII is settled without a lookup, and values past 0x10FFFF are refused before
    // utf8proc_category sees them.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_')
        return true;
    if (c < 0x80 || c > 0x10FFFF)
        return false;
    // Letters of every case and kind, and letter numbers, may begin an identifier.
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
    // Zero-width non-joiner and joiner (U+200C, U+200D) may appear inside an identifier but may
    // not begin one.
    if (is_identifier_start(c) || (c >= '0' && c <= '9') || c == 0x200C || c == 0x200D)
        return true;
    if (c < 0x80 || c > 0x10FFFF)
        return false;
    // Beyond what may begin an identifier, the following characters may come later: marks, decimal
    // digits and connector punctuation.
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
    // Callers test for a negative result instead of a separate flag.
    return -1;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A string or key as read: a view of the text where nothing in it needed decoding, else its decoded
// bytes.
struct Text {
    // Points into the parsed text and is read only while `is_decoded` is false; `value` picks it
    // or `decoded` accordingly.
    std::string_view view;
    std::string decoded;
    bool is_decoded = false;

    // Lets parse_object reuse one Text for every key, so `decoded` keeps its buffer from key to
    // key.
    void clear()
    {
        view = {};
        decoded.clear();
        is_decoded = false;
    }
    [[nodiscard]] std::string_view value() const { return is_decoded ? std::string_view(decoded) : view; }
};

// A number as read, in the kind the text gives it.
struct Number {
    enum class Kind { Unsigned, Signed, Float };
    // Only the field that `kind` names holds the value. The assignment overloads choose `kind` by
    // the exact type of the argument, so callers spell that type, as in `out = std::int64_t { 0
    // }`.
    Kind kind = Kind::Unsigned;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;

    Number& operator=(std::uint64_t value)
    {
        kind = Kind::Unsigned;
        unsigned_value = value;
        return *this;
    }
    Number& operator=(std::int64_t value)
    {
        kind = Kind::Signed;
        signed_value = value;
        return *this;
    }
    Number& operator=(double value)
    {
        kind = Kind::Float;
        float_value = value;
        return *this;
    }
};

// Where the reader puts what it reads: nlohmann values, or the compact tree. `Slot` names the
// place of one value; a container's members are added one at a time, each read into its slot by
// the function given.
template <class Json> class JsonSink {
public:
    using Slot = Json*;
    using Object = typename Json::object_t*;
    using Array = typename Json::array_t*;

    Slot root() { return &m_root; }
    // parse_as calls this once, after a successful run.
    Json take() { return std::move(m_root); }

    static void set_null(Slot slot) { *slot = nullptr; }
    static void set_boolean(Slot slot, bool value) { *slot = value; }
    static void set_string(Slot slot, Text&& text)
    {
        if (text.is_decoded)
            *slot = Json(std::move(text.decoded));
        else
            *slot = Json(std::string(text.view));
    }
    static void set_number(Slot slot, Number const& number)
    {
        // Each kind is stored as the matching nlohmann number type, so integers stay exact and
        // -0.0 keeps its sign.
        switch (number.kind) {
        case Number::Kind::Unsigned:
            *slot = number.unsigned_value;
            return;
        case Number::Kind::Signed:
            *slot = number.signed_value;
            return;
        case Number::Kind::Float:
            *slot = number.float_value;
            return;
        }
    }
    static Object begin_object(Slot slot)
    {
        *slot = Json::object();
        // The pointer addresses the container inside `slot`. It stays usable while this
        // container's items are read, because nothing reassigns the slot or grows its parent
        // meanwhile.
        return slot->template get_ptr<typename Json::object_t*>();
    }
    static Array begin_array(Slot slot)
    {
        *slot = Json::array();
        return slot->template get_ptr<typename Json::array_t*>();
    }
    static bool add_member(Object object, Text const& key, auto const& read)
    {
        // The value is read into a local and only then stored under the key, so a failed read adds
        // no member. A repeated key replaces the earlier value: {"a": 1, "a": 2} gives a = 2.
        Json value;
        if (!read(&value))
            return false;
        (*object)[std::string(key.value())] = std::move(value);
        return true;
    }
    static bool add_element(Array array, auto const& read)
    {
        // The element is appended first and read in place. A failed read leaves it in the array,
        // but the whole parse is abandoned then.
        array->emplace_back();
        return read(&array->back());
    }
    static void end_object(Object) { }
    static void end_array(Array) { }

private:
    Json m_root;
};

// The text is read with recursive descent. Each step returns false after recording a message and
// position through `error`, and `run` turns the latest one into the failure text. `m_pos` is the
// only cursor; a few steps move it back, to point an error at a sign or to re-read an escape.
template <class Sink> class Parser {
public:
    Parser(std::string_view text, Sink& sink, Dialect dialect = Dialect::Json5)
        : m_text(text)
        , m_sink(sink)
        , m_dialect(dialect)
    {
    }

    Result<void> run()
    {
        // The whole text is checked before parsing, so later decoding can take every multibyte
        // sequence as well formed; the error points at the first bad byte.
        if (auto const bad = unicode::find_invalid_utf8(m_text); bad != std::string_view::npos)
            return failure(bad, "invalid UTF-8");
        // skip_space has already recorded its error, so the failure() without arguments only
        // formats it.
        if (!skip_space())
            return failure();
        // An input of only white space and comments is refused here rather than by parse_value.
        if (at_end())
            return failure(m_pos, "no value: the document is empty");
        if (!parse_value(m_sink.root(), 0))
            return failure();
        if (!skip_space())
            return failure();
        // Example: "1 2" fails at 1:3 with "unexpected character '2' after the value".
        if (!at_end())
            return failure(m_pos, fmt::format("{} after the value", describe_here()));
        return {};
    }

private:
    using Slot = typename Sink::Slot;

    std::string_view m_text;
    Sink& m_sink;
    Dialect m_dialect;
    std::size_t m_pos = 0;
    // Position and text of the latest recorded error; only the failure() overloads turn them into
    // a message.
    std::size_t m_error_pos = 0;
    std::string m_error;

    bool at_end() const { return m_pos >= m_text.size(); }
    char peek() const { return m_text[m_pos]; }

    bool error(std::size_t at, std::string message)
    {
        // Returns false so that a step can end with `return error(...)`.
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
        // Printable ASCII other than the space is shown quoted. Anything else is shown as a code
        // point with at least four hex digits, so a tab reads "unexpected character U+0009".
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
            // Besides the four of JSON, vertical tab and form feed are skipped as well.
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                ++m_pos;
            } else if (c == '/') {
                // A '/' that does not open a comment can start no value, so it fails here,
                // pointing at the '/'.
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
                // Only a non-ASCII space separator is skipped; any other character ends the white
                // space, for the caller to read.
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
        // Stops before the line terminator, which skip_space then consumes as white space.
        m_pos += 2;
        while (!at_end()) {
            char const c = peek();
            if (c == '\n' || c == '\r')
                return;
            // 0xE2 is the UTF-8 lead byte of U+2028 and U+2029, so only characters that start with
            // it need decoding. Every other byte, continuation bytes included, advances one at a
            // time.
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
        // Example: "nul" at the end of input points past the 'l' and says "end of input", while
        // "nulL" points at the 'L'.
        std::size_t i = 0;
        while (m_pos + i < m_text.size() && i < word.size() && m_text[m_pos + i] == word[i])
            ++i;
        m_pos += i;
        return unexpected_here();
    }

    bool parse_value(Slot out, int depth)
    {
        // `depth` counts the containers already open. Only containers add one, and they check
        // their own limit against it.
        if (at_end())
            return unexpected_here();
        // A value is chosen by its first byte. Anything not named here, including signs, '.', 'I'
        // and 'N', goes to parse_number, which also reports characters that begin no value.
        switch (peek()) {
        case '{':
            return parse_object(out, depth + 1);
        case '[':
            return parse_array(out, depth + 1);
        case '"':
        case '\'': {
            Text text;
            if (!parse_string(text))
                return false;
            m_sink.set_string(out, std::move(text));
            return true;
        }
        case 'n':
            if (!expect_word("null"))
                return false;
            m_sink.set_null(out);
            return true;
        case 't':
            if (!expect_word("true"))
                return false;
            m_sink.set_boolean(out, true);
            return true;
        case 'f':
            if (!expect_word("false"))
                return false;
            m_sink.set_boolean(out, false);
            return true;
        default: {
            Number number;
            if (!parse_number(number))
                return false;
            m_sink.set_number(out, number);
            return true;
        }
        }
    }

    // What follows the opening of a container or the ',' after an item: `close` ends the container
    // (after a ',' too, as JSON5 allows), anything else begins the next item.
    enum class Next { Item, Closed, Failed };

    Next item_or_close(char close)
    {
        if (!skip_space())
            return Next::Failed;
        // After an opening bracket or a ',', the closing bracket ends the container, so "[]" and
        // "[1,]" both close here.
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
        // A second ',' is not skipped: "[1,,2]" reads it as a value and fails with "expected a
        // value, found ','".
        return item_or_close(close);
    }

    bool parse_object(Slot out, int depth)
    {
        // The limit is checked before the bracket is consumed, so the error points at the bracket
        // that goes too deep.
        if (depth > MAX_DEPTH)
            return error(m_pos, fmt::format("nesting deeper than {} levels", MAX_DEPTH));
        ++m_pos; // '{'
        auto members = m_sink.begin_object(out);
        Text key;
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
            // `depth` goes on unchanged: it already counts this object, and a nested container
            // adds its own level in parse_value.
            if (!m_sink.add_member(members, key, [&](Slot slot) { return parse_value(slot, depth); }))
                return false;
        }
        m_sink.end_object(members);
        return true;
    }

    bool parse_array(Slot out, int depth)
    {
        if (depth > MAX_DEPTH)
            return error(m_pos, fmt::format("nesting deeper than {} levels", MAX_DEPTH));
        ++m_pos; // '['
        auto elements = m_sink.begin_array(out);
        for (Next next = item_or_close(']'); next != Next::Closed; next = after_item(']')) {
            if (next == Next::Failed)
                return false;
            if (!m_sink.add_element(elements, [&](Slot slot) { return parse_value(slot, depth); }))
                return false;
        }
        m_sink.end_array(elements);
        return true;
    }

    std::string describe_found() const
    {
        // Same as describe_here without "unexpected character", because the messages that use it
        // say "found" themselves.
        if (at_end())
            return "end of input";
        auto const c = decode_here().code_point;
        if (c >= 0x21 && c < 0x7F)
            return fmt::format("'{}'", static_cast<char>(c));
        return fmt::format("U+{:04X}", static_cast<std::uint32_t>(c));
    }

    bool parse_key(Text& key)
    {
        if (at_end())
            return error(m_pos, "expected a key, found end of input");
        // A key may be quoted with either quote or written as an identifier.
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
        // A plain character is decoded whatever it is; the caller decides whether it belongs to
        // the identifier.
        auto const decoded = decode_here();
        c = decoded.code_point;
        length = decoded.length;
        return true;
    }

    bool parse_identifier(Text& key)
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
        // A key spelled without escapes is the text itself.
        auto const finish = [&] {
            if (!key.is_decoded)
                key.view = m_text.substr(start, m_pos - start);
            return true;
        };
        while (true) {
            if (escaped) {
                if (!key.is_decoded) {
                    key.decoded.assign(m_text.substr(start, m_pos - start));
                    key.is_decoded = true;
                }
                unicode::append_utf8(key.decoded, c);
            } else if (key.is_decoded) {
                key.decoded.append(m_text.substr(m_pos, length));
            }
            m_pos += length;
            // Where the next character starts, so an escape that cannot continue the key is
            // reported at its backslash.
            std::size_t const here = m_pos;
            if (!read_identifier_char(c, length, escaped)) {
                if (escaped)
                    return error(here, "invalid escape in a key");
                return finish();
            }
            // A plain character that cannot continue the key ends it without error and is left for
            // the caller; written as an escape, it is an error.
            if (!is_identifier_part(c)) {
                if (escaped)
                    return error(here, "invalid escape in a key");
                return finish();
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

    bool parse_string(Text& out)
    {
        // Either quote may open a string and only the same quote closes it, so "it's" needs no
        // escape.
        char const quote = peek();
        std::size_t const start = m_pos;
        ++m_pos;
        while (true) {
            std::size_t const chunk = m_pos;
            // Skips plain bytes up to the closing quote, a backslash or a raw line break. Bytes of
            // multibyte characters never equal these, so U+2028 and U+2029 pass through raw.
            while (!at_end()) {
                char const c = peek();
                if (c == quote || c == '\\' || c == '\n' || c == '\r')
                    break;
                ++m_pos;
            }
            std::string_view const piece = m_text.substr(chunk, m_pos - chunk);
            if (!at_end() && peek() == quote && !out.is_decoded) {
                // Nothing to decode: the string is the text between its quotes.
                out.view = piece;
                ++m_pos;
                return true;
            }
            // Once anything needs decoding, every later piece is appended too. Example: 'it\'s'
            // collects "it", then the escaped quote, then "s", giving "it's".
            out.decoded.append(piece);
            out.is_decoded = true;
            // An unterminated string is reported at its opening quote rather than at the end of
            // input.
            if (at_end())
                return error(start, "unterminated string");
            char const c = peek();
            if (c == quote) {
                ++m_pos;
                return true;
            }
            // Only a raw '\n' or '\r' gets here; it must be escaped, or preceded by a backslash to
            // continue the line.
            if (c != '\\')
                return error(m_pos, "a line break in a string must be escaped");
            ++m_pos;
            if (!parse_escape(out.decoded))
                return false;
        }
    }

    bool parse_escape(std::string& out)
    {
        if (at_end())
            return error(m_pos, "unterminated string");
        // The backslash, where the octal errors point.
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
            // "\0" alone is NUL, but a digit after it would read as octal: "\01" fails, while
            // "\0a" gives NUL and then 'a'.
            if (!at_end() && is_digit(peek()))
                return error(at, "octal escapes are not allowed");
            out.push_back('\0');
            return true;
        // A backslash before a line break continues the string and the break adds nothing; for
        // "\r\n" both bytes are consumed.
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
            // Appended as a code point through append_utf8, not as a raw byte.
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

    bool parse_number(Number& out)
    {
        // Kept so that a bad first character is reported at the sign: "-x" fails as "expected a
        // value, found '-'".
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
            // The sign is dropped: "-NaN" reads as the same quiet NaN.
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
        // A lone 0 is allowed, but "01" and "00" are not. Only the integer part is checked, so
        // "0.01" passes.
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
            // A '.' needs digits on at least one side: ".5" and "5." are numbers, "." alone is
            // not.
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
            // "1e" or "1e+" fails here, pointing just past the marker or the sign.
            if (m_pos == digits_start)
                return error(m_pos, fmt::format("expected a digit in the exponent, found {}", describe_found()));
            exponent = m_text.substr(exponent_start, m_pos - exponent_start);
        }

        if (!is_float) {
            // Under the Json dialect "-0" is an integer zero, otherwise negative zero; this is the
            // only place the dialect is read.
            if (negative && int_digits == "0") {
                if (m_dialect == Dialect::Json)
                    out = std::int64_t { 0 };
                else
                    out = -0.0;
                return true;
            }
            // An integer stays exact when it fits: unsigned up to 18446744073709551615, negative
            // down to -9223372036854775808.
            std::uint64_t magnitude = 0;
            auto const [end, status]
                = std::from_chars(int_digits.data(), int_digits.data() + int_digits.size(), magnitude);
            if (status == std::errc() && end == int_digits.data() + int_digits.size()) {
                if (!negative) {
                    out = magnitude;
                    return true;
                }
                // A magnitude up to 2^63 is allowed. 0 - magnitude wraps in unsigned arithmetic,
                // and for 9223372036854775808 the cast gives the minimum int64_t.
                if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
                    out = static_cast<std::int64_t>(0 - magnitude);
                    return true;
                }
            }
        }
        // Floats, and integers outside the ranges above such as 18446744073709551616, are read as
        // a double.
        out = read_double(negative, int_digits, fraction, exponent);
        return true;
    }

    // from_chars wants a plain decimal form and, unlike strtod, ignores the process locale.
    static double read_double(
        bool negative, std::string_view int_digits, std::string_view fraction, std::string_view exponent)
    {
        std::string text;
        text.reserve(int_digits.size() + fraction.size() + exponent.size() + 3);
        // The number is rebuilt from digits, fraction and exponent. An empty integer part becomes
        // "0", so ".5" is read as "0.5".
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
            // Example: "1e400" has one significant digit before the point (shift 1) and exponent
            // 400; 401 > 0 gives infinity. "0.001e-400" has shift -2 and exponent -400; -402 gives
            // zero.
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
                // Capped at a billion so that the accumulation cannot overflow `long long`.
                exponent_value = std::min<long long>(exponent_value * 10 + (d - '0'), 1'000'000'000LL);
            }
            long long const magnitude = shift + (exponent_negative ? -exponent_value : exponent_value);
            value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        }
        return negative ? -value : value;
    }

    bool parse_hex_number(Number& out, bool negative)
    {
        // Skips "0x" or "0X"; hexadecimal numbers take no fraction or exponent. Example: 0x1F
        // reads as unsigned 31.
        m_pos += 2;
        std::size_t const digits_start = m_pos;
        std::uint64_t value = 0;
        bool overflow = false;
        double approximate = 0;
        while (!at_end() && hex_value(peek()) >= 0) {
            auto const digit = static_cast<std::uint64_t>(hex_value(peek()));
            // Follows the digits as a double, so an overflowing number still has a magnitude to
            // return.
            approximate = approximate * 16 + static_cast<double>(digit);
            // Once `value` exceeds max >> 4, shifting in another digit would drop high bits; from
            // then on `value` is not used.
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
            // "-0x0" is negative zero in either dialect, and "-0x8000000000000000" is the minimum
            // int64_t; anything larger in magnitude becomes a double.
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

template <class Read> auto guarded(Read const& read) -> decltype(read())
{
    // Exceptions thrown while building values or growing strings become failures, so callers get a
    // result instead of a standard exception.
    try {
        return read();
    } catch (std::bad_alloc const&) {
        return fail("out of memory while reading JSON5");
    } catch (std::exception const& e) {
        return fail(fmt::format("JSON5 reader failed: {}", e.what()));
    }
}

template <class Json> Result<Json> parse_as(std::string_view text)
{
    return guarded([&]() -> Result<Json> {
        JsonSink<Json> sink;
        LUMETRA_TRY_STEP(Parser<JsonSink<Json>>(text, sink).run());
        return sink.take();
    });
}

std::uint64_t pack(std::uint64_t low, std::uint64_t high)
{
    // Two 32-bit halves in one payload word. `low` is not masked, so it must fit in 32 bits.
    // Example: pack(5, 3) is 0x0000000300000005.
    return low | (high << 32);
}

std::uint32_t low_half(std::uint64_t value)
{
    return static_cast<std::uint32_t>(value & 0xFFFFFFFF);
}

std::uint32_t high_half(std::uint64_t value)
{
    return static_cast<std::uint32_t>(value >> 32);
}

} // namespace

// The reader's sink that fills a `Tree`: each value one node, linked to the next item of its
// container as it is read.
class TreeBuilder {
public:
    using Slot = Tree::Index;
    struct Container {
        // The node being filled, its first and last items and their count; `last` lets each new
        // item be linked in constant time.
        Tree::Index self = Tree::NONE;
        Tree::Index first = Tree::NONE;
        Tree::Index last = Tree::NONE;
        std::uint32_t count = 0;
    };
    using Object = Container;
    using Array = Container;

    explicit TreeBuilder(Tree& tree)
        : m_tree(tree)
    {
    }

    // Called once by run, before any other node is added.
    Slot root() { return add_node(); }

    void set_null(Slot slot) { node(slot).kind = Tree::Kind::Null; }
    void set_boolean(Slot slot, bool value)
    {
        node(slot).kind = Tree::Kind::Boolean;
        node(slot).payload = value ? 1 : 0;
    }
    void set_string(Slot slot, Text&& text)
    {
        Tree::Node& string = node(slot);
        string.kind = Tree::Kind::String;
        // A decoded string lives in the tree's `m_decoded`, and the payload holds its index. Any
        // other string packs its offset in the source text (low half) and its length (high half).
        if (text.is_decoded) {
            string.payload = m_tree.m_decoded.size();
            string.decoded |= Tree::DECODED_VALUE;
            m_tree.m_decoded.push_back(std::move(text.decoded));
        } else {
            string.payload = pack(offset_of(text.view), text.view.size());
        }
    }
    void set_number(Slot slot, Number const& number)
    {
        Tree::Node& value = node(slot);
        switch (number.kind) {
        case Number::Kind::Unsigned:
            value.kind = Tree::Kind::Unsigned;
            value.payload = number.unsigned_value;
            return;
        case Number::Kind::Signed:
            value.kind = Tree::Kind::Signed;
            // Signed and float values are kept bit for bit in the payload and read back with
            // bit_cast.
            value.payload = std::bit_cast<std::uint64_t>(number.signed_value);
            return;
        case Number::Kind::Float:
            value.kind = Tree::Kind::Float;
            value.payload = std::bit_cast<std::uint64_t>(number.float_value);
            return;
        }
    }
    Container begin_object(Slot slot) { return begin(slot, Tree::Kind::Object); }
    Container begin_array(Slot slot) { return begin(slot, Tree::Kind::Array); }
    bool add_member(Container& object, Text const& key, auto const& read)
    {
        // The member node is added and linked before its value, so its index comes before every
        // node of that value.
        Tree::Index const member = add_item(object);
        Tree::Node& added = node(member);
        // The key is settled before `read` adds nodes, because add_node may move the nodes and
        // leave `added` dangling.
        if (key.is_decoded) {
            added.key_offset = static_cast<std::uint32_t>(m_tree.m_decoded.size());
            added.decoded |= Tree::DECODED_KEY;
            // A decoded key is copied into `m_decoded` and found by the index in `key_offset`;
            // `key_length` is then not read.
            m_tree.m_decoded.push_back(key.decoded);
        } else {
            added.key_offset = offset_of(key.view);
            added.key_length = static_cast<std::uint32_t>(key.view.size());
        }
        return read(member);
    }
    bool add_element(Container& array, auto const& read) { return read(add_item(array)); }
    void end_object(Container const& object) { end(object); }
    void end_array(Container const& array) { end(array); }

private:
    Tree& m_tree;

    Tree::Node& node(Slot slot) { return m_tree.m_nodes[slot]; }

    std::uint32_t offset_of(std::string_view part) const
    {
        // Counted from the start of `m_text`, the same text the parser reads. parse_tree refuses
        // texts of MAX_TEXT bytes or more before any offset is taken.
        return static_cast<std::uint32_t>(part.data() - m_tree.m_text.data());
    }

    Slot add_node()
    {
        // Growing the nodes can move them, so callers take a Node& only after this returns.
        m_tree.m_nodes.emplace_back();
        return static_cast<Slot>(m_tree.m_nodes.size() - 1);
    }

    Container begin(Slot slot, Tree::Kind kind)
    {
        node(slot).kind = kind;
        // Until `end` runs, the container reads as empty: first NONE, size 0.
        node(slot).payload = pack(Tree::NONE, 0);
        return Container { .self = slot };
    }

    Tree::Index add_item(Container& container)
    {
        Tree::Index const item = add_node();
        // Items form a list through `next`, and the first item is also recorded for `end`.
        if (container.last == Tree::NONE)
            container.first = item;
        else
            node(container.last).next = item;
        container.last = item;
        ++container.count;
        return item;
    }

    // The first item goes in the low half and the count in the high half, where `first` and `size`
    // read them.
    void end(Container const& container) { node(container.self).payload = pack(container.first, container.count); }
};

std::int64_t Tree::signed_value(Index node) const
{
    return std::bit_cast<std::int64_t>(m_nodes[node].payload);
}

double Tree::float_value(Index node) const
{
    return std::bit_cast<double>(m_nodes[node].payload);
}

std::string_view Tree::slice(std::uint64_t offset, std::uint32_t length, bool decoded) const
{
    // A decoded text is found by index in `m_decoded`, and `length` is then not used.
    if (decoded)
        return m_decoded[offset];
    return m_text.substr(offset, length);
}

std::string_view Tree::string(Index node) const
{
    Node const& string = m_nodes[node];
    if ((string.decoded & DECODED_VALUE) != 0)
        return m_decoded[string.payload];
    return m_text.substr(low_half(string.payload), high_half(string.payload));
}

std::string_view Tree::key(Index node) const
{
    Node const& member = m_nodes[node];
    return slice(member.key_offset, member.key_length, (member.decoded & DECODED_KEY) != 0);
}

Tree::Index Tree::first(Index node) const
{
    return low_half(m_nodes[node].payload);
}

std::size_t Tree::size(Index node) const
{
    return high_half(m_nodes[node].payload);
}

std::optional<Tree::Index> Tree::find(Index object, std::string_view key) const
{
    std::optional<Index> found;
    // Every member is walked and the last match kept, so a repeated key resolves to its later
    // value, as it does in `parse`. The cost grows with the object's size.
    for (Index member = first(object); member != NONE; member = next(member)) {
        if (this->key(member) == key)
            found = member;
    }
    return found;
}

Result<nlohmann::json> parse(std::string_view text)
{
    return parse_as<nlohmann::json>(text);
}

Result<nlohmann::ordered_json> parse_ordered(std::string_view text)
{
    // Keeps members in the order the text gives them, as ordered_json does.
    return parse_as<nlohmann::ordered_json>(text);
}

Result<Tree> parse_tree(std::string_view text, Dialect dialect)
{
    if (text.size() >= Tree::MAX_TEXT)
        return fail(fmt::format("a text of {} bytes is too long to read as a tree", text.size()));
    return guarded([&]() -> Result<Tree> {
        Tree tree;
        tree.m_text = text;
        TreeBuilder builder(tree);
        LUMETRA_TRY_STEP(Parser<TreeBuilder>(text, builder, dialect).run());
        return tree;
    });
}

namespace {

// Prints a tree as nlohmann prints the value `parse` reads from the same text: objects through a
// table of their members sorted by key, kept on one stack for the whole document so that printing
// an object allocates nothing once the stack has grown to the widest object.
class TreePrinter {
public:
    TreePrinter(std::string& out, Tree const& tree, unsigned int indent)
        : m_out(out)
        , m_tree(tree)
        , m_indent(indent)
    {
    }

    bool print_value(Tree::Index node, unsigned int current)
    {
        switch (m_tree.kind(node)) {
        case Tree::Kind::Null:
            m_out += "null";
            return true;
        case Tree::Kind::Boolean:
            m_out += m_tree.boolean(node) ? "true" : "false";
            return true;
        case Tree::Kind::Unsigned:
            append_integer(m_tree.unsigned_value(node));
            return true;
        case Tree::Kind::Signed:
            append_integer(m_tree.signed_value(node));
            return true;
        case Tree::Kind::Float:
            // nlohmann's shortest form, and null for NaN and the infinities.
            return strict_json::append_printed(m_out, nlohmann::json(m_tree.float_value(node)), m_indent, current);
        case Tree::Kind::String:
            return strict_json::append_quoted(m_out, m_tree.string(node));
        case Tree::Kind::Array:
            return print_array(node, current);
        case Tree::Kind::Object:
            // An object printed on its own takes no replacements and starts at level 0.
            return print_object(node, {}, 0, current);
        }
        return false;
    }

    // An object with the replacements whose paths run through it (`level` keys of each path
    // already taken); `node` is NONE for an object only the replacements make.
    bool print_object(
        Tree::Index node, std::span<Replacement const* const> replacements, std::size_t level, unsigned int current)
    {
        std::size_t const base = m_members.size();
        // Marks where this object's members start on the shared stack; members of enclosing
        // objects stay below it.
        if (node != Tree::NONE) {
            for (Tree::Index member = m_tree.first(node); member != Tree::NONE; member = m_tree.next(member))
                m_members.push_back(Member { .key = m_tree.key(member), .node = member });
            keep_later_in_key_order(base);
        }
        for (Replacement const* const replacement : replacements) {
            // Each replacement is matched by its key at `level` with a binary search, which needs
            // the members sorted. A missing key is inserted in order, so later searches still
            // work.
            std::string_view const key = replacement->path[level];
            // Recomputed for each replacement because an insert may move the stack.
            auto const end = m_members.begin() + static_cast<std::ptrdiff_t>(m_members.size());
            auto const begin = m_members.begin() + static_cast<std::ptrdiff_t>(base);
            auto found = std::lower_bound(
                begin, end, key, [](Member const& member, std::string_view wanted) { return member.key < wanted; });
            if (found == end || found->key != key) {
                // Removing a key that is absent changes nothing.
                if (replacement->path.size() == level + 1 && replacement->value == nullptr)
                    continue;
                found = m_members.insert(found, Member { .key = key, .node = Tree::NONE });
            }
            // At the last key of the path, the member takes the value, or is marked removed when
            // the value is null.
            if (replacement->path.size() == level + 1) {
                found->value = replacement->value;
                found->removed = replacement->value == nullptr;
            } else if (found->value == nullptr && !found->removed) {
                // A path that goes on through a non-object fails. An inserted member has no node,
                // so it descends into an object made only of replacements.
                if (found->node != Tree::NONE && m_tree.kind(found->node) != Tree::Kind::Object)
                    return false;
                found->descends = true;
            }
        }

        std::size_t const count = m_members.size() - base;
        // An object whose members are all removed, or that has none, prints as "{}", as nlohmann
        // prints an empty object.
        bool const empty = std::all_of(m_members.begin() + static_cast<std::ptrdiff_t>(base), m_members.end(),
            [](Member const& member) { return member.removed; });
        if (empty) {
            m_out += "{}";
            m_members.resize(base);
            return true;
        }
        unsigned int const inner = current + m_indent;
        // Laid out as nlohmann's indented dump: each member on its own line at `inner` spaces,
        // ",\n" between members, ": " after the key, and the closing brace back at `current`.
        m_out += "{\n";
        bool first = true;
        for (std::size_t index = 0; index < count; ++index) {
            // Copied: printing a member's value grows the stack under it.
            Member const member = m_members[base + index];
            if (member.removed)
                continue;
            if (!first)
                m_out += ",\n";
            first = false;
            m_out.append(inner, ' ');
            if (!strict_json::append_quoted(m_out, member.key))
                return false;
            m_out += ": ";
            if (!print_member(member, replacements, level, inner))
                return false;
        }
        m_out += '\n';
        m_out.append(current, ' ');
        m_out += '}';
        // Cuts the stack back to `base`, as the enclosing object left it.
        m_members.resize(base);
        return true;
    }

private:
    struct Member {
        // `node` is NONE for a member made only by a replacement; `value` is printed instead of
        // the node, `removed` hides the member, and `descends` sends printing into it with the
        // deeper replacements.
        std::string_view key;
        Tree::Index node = Tree::NONE;
        nlohmann::json const* value = nullptr;
        bool descends = false;
        bool removed = false;
    };

    std::string& m_out;
    Tree const& m_tree;
    unsigned int m_indent;
    // One stack shared by every object being printed; each object uses the part from its own
    // `base` upward.
    std::vector<Member> m_members;

    template <class Integer> void append_integer(Integer number)
    {
        // Holds any 64-bit integer: at most 20 digits and a sign.
        std::array<char, 24> digits {};
        auto const end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
        m_out.append(digits.data(), end);
    }

    // The members from `base` on in key order, only the last of each key (a map's members).
    void keep_later_in_key_order(std::size_t base)
    {
        auto const begin = m_members.begin() + static_cast<std::ptrdiff_t>(base);
        auto const by_key = [](Member const& left, Member const& right) { return left.key < right.key; };
        // Files this application wrote, and most others, are in order already.
        bool const ordered = std::adjacent_find(begin, m_members.end(), [](Member const& left, Member const& right) {
            return !(left.key < right.key);
        }) == m_members.end();
        if (ordered)
            return;
        // A stable sort keeps equal keys in text order, so the last of each run is the later one
        // and is kept. Example: b, a, b sorts to a, b, b and keeps a and the second b.
        std::stable_sort(begin, m_members.end(), by_key);
        auto kept = begin;
        for (auto member = begin; member != m_members.end(); ++member) {
            auto const following = member + 1;
            if (following != m_members.end() && following->key == member->key)
                continue;
            *kept++ = *member;
        }
        m_members.erase(kept, m_members.end());
    }

    bool print_member(
        Member const& member, std::span<Replacement const* const> replacements, std::size_t level, unsigned int inner)
    {
        if (member.value != nullptr)
            return strict_json::append_printed(m_out, *member.value, m_indent, inner);
        if (!member.descends)
            return print_value(member.node, inner);
        // Only the replacements that go on past this member's key move down a level.
        std::vector<Replacement const*> deeper;
        for (Replacement const* const replacement : replacements) {
            if (replacement->path.size() > level + 1 && replacement->path[level] == member.key)
                deeper.push_back(replacement);
        }
        return print_object(member.node, deeper, level + 1, inner);
    }

    bool print_array(Tree::Index node, unsigned int current)
    {
        if (m_tree.size(node) == 0) {
            m_out += "[]";
            return true;
        }
        unsigned int const inner = current + m_indent;
        m_out += "[\n";
        for (Tree::Index element = m_tree.first(node); element != Tree::NONE; element = m_tree.next(element)) {
            if (element != m_tree.first(node))
                m_out += ",\n";
            m_out.append(inner, ' ');
            if (!print_value(element, inner))
                return false;
        }
        m_out += '\n';
        m_out.append(current, ' ');
        m_out += ']';
        return true;
    }
};

} // namespace

nlohmann::json to_json(Tree const& tree, Tree::Index node)
{
    // Builds the value `parse` would give for the same text; repeated keys are assigned in order,
    // so the later one wins.
    switch (tree.kind(node)) {
    case Tree::Kind::Null:
        return nullptr;
    case Tree::Kind::Boolean:
        return tree.boolean(node);
    case Tree::Kind::Unsigned:
        return tree.unsigned_value(node);
    case Tree::Kind::Signed:
        return tree.signed_value(node);
    case Tree::Kind::Float:
        return tree.float_value(node);
    case Tree::Kind::String:
        return std::string(tree.string(node));
    case Tree::Kind::Array: {
        nlohmann::json array = nlohmann::json::array();
        for (Tree::Index element = tree.first(node); element != Tree::NONE; element = tree.next(element))
            array.push_back(to_json(tree, element));
        return array;
    }
    case Tree::Kind::Object: {
        nlohmann::json object = nlohmann::json::object();
        for (Tree::Index member = tree.first(node); member != Tree::NONE; member = tree.next(member))
            object[std::string(tree.key(member))] = to_json(tree, member);
        return object;
    }
    }
    return nullptr;
}

Result<void> print_tree(
    std::string& out, Tree const& tree, unsigned int indent, std::span<Replacement const> replacements)
{
    // Pointers, so that each level can pass down a narrower list without copying the replacements.
    std::vector<Replacement const*> paths;
    for (Replacement const& replacement : replacements) {
        // Every replacement needs at least one key, because print_object reads path[level] from
        // level 0.
        if (replacement.path.empty())
            return fail("a replacement needs a path");
        paths.push_back(&replacement);
    }
    // Replacements start at the top-level object, so the root must be an object whenever any
    // replacement is given.
    if (!paths.empty() && tree.kind(Tree::ROOT) != Tree::Kind::Object)
        return fail("the top level is not an object");
    try {
        TreePrinter printer(out, tree, indent);
        bool const printed
            = paths.empty() ? printer.print_value(Tree::ROOT, 0) : printer.print_object(Tree::ROOT, paths, 0, 0);
        if (!printed)
            return fail("a replacement's path passes through a value that is not an object, or a text is not UTF-8");
    } catch (std::bad_alloc const&) {
        return fail("out of memory while printing JSON");
    }
    return {};
}

} // namespace lumetra::json5

/*
 * Reads JSON text through a SAX handler that either builds the value or only runs the checks,
 * refusing a byte-order mark, nesting beyond a limit and repeated keys the caller names. It also
 * compares values by number kind and prints values and strings as nlohmann's dump does. Reader
 * receives the parser's events in order and keeps a stack of open containers, placing each new
 * value under the innermost one. read_into drives the parse, and read or check decide whether
 * values are kept. The printers share one escape table, so quoted_size and append_quoted agree
 * byte for byte.
 */
#include "formats/strict_json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "formats/unicode.hpp"

namespace lumetra::strict_json {

namespace {

using nlohmann::json;

// Every callback returns true to go on and false to stop the parse; a false from key, open or
// parse_error first stores the reason in error.
class Reader final : public nlohmann::json_sax<json> {
public:
    // Kept builds root; Dropped places nothing, so check runs the same checks without holding a
    // copy of the value.
    enum class Values { Kept, Dropped };

    Reader(Options const& options, Values values)
        : m_options(options)
        , m_values(values)
    {
    }

    json root;
    // Set just before a callback returns false; read_into reports it in place of a plain syntax
    // failure.
    std::optional<Error> error;

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, string_t const&) override { return add(value); }
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t& value) override { return add(json::binary(std::move(value))); }

    bool start_object(std::size_t) override { return open(json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override { return close(); }

    bool key(string_t& value) override
    {
        // key events arrive only inside an object, so the stack is never empty here.
        Open& current = m_open.back();
        // Only keys the callback names are recorded in seen, so other keys may repeat. Under them,
        // a later value overwrites the earlier one through parent[m_key].
        if (m_options.key_once && m_options.key_once(m_open.size(), current.key, value)
            && !current.seen.insert(value).second) {
            error = Error { Failure::RepeatedKey, value };
            return false;
        }
        m_key = std::move(value);
        return true;
    }

    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const& failure) override
    {
        error = Error { Failure::Syntax, failure.what() };
        return false;
    }

private:
    // One entry per array or object still open, innermost last; its size is the depth passed to
    // key_once.
    struct Open {
        json* value;
        bool is_object;
        std::string key; // The key it stands under in its parent object.
        std::set<std::string> seen;
    };

    // The new value's place: the root, the end of the open array, or the open object's key.
    json* place(json value)
    {
        // In Dropped mode nothing is stored and open records a null value pointer. This is
        // harmless because place returns before any pointer would be followed.
        if (m_values == Values::Dropped)
            return nullptr;
        if (m_open.empty()) {
            root = std::move(value);
            return &root;
        }
        json& parent = *m_open.back().value;
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        json& slot = parent[m_key];
        slot = std::move(value);
        return &slot;
    }

    bool add(json value)
    {
        place(std::move(value));
        return true;
    }

    bool open(json container)
    {
        // With max_depth 2, the top object opens at size 0 and its child at size 1, while a third
        // level fails at size 2. A limit of 0 refuses every array and object.
        if (m_options.max_depth && m_open.size() >= *m_options.max_depth) {
            error = Error { Failure::TooDeep, {} };
            return false;
        }
        // The key must be copied before place uses m_key, because the child's own keys will
        // overwrite m_key before it closes.
        bool const in_object = !m_open.empty() && m_open.back().is_object;
        std::string key = in_object ? m_key : std::string();
        bool const is_object = container.is_object();
        json* placed = place(std::move(container));
        // Pointers stay valid: a parent gets no new member while a child of it is open.
        m_open.push_back(Open { placed, is_object, std::move(key), {} });
        return true;
    }

    bool close()
    {
        m_open.pop_back();
        return true;
    }

    Options const& m_options;
    Values m_values;
    std::vector<Open> m_open;
    std::string m_key;
};

// nlohmann's is_number_integer() is also true for unsigned values.
bool is_integer(json const& value)
{
    return value.is_number_integer();
}

// Only signed storage can be negative, since unsigned values are never below zero.
bool is_negative(json const& value)
{
    return value.type() == json::value_t::number_integer && value.get<json::number_integer_t>() < 0;
}

// Integers compare by value whichever of the two integer kinds holds them: the reader makes every
// non-negative number unsigned, while values built in code are often signed.
bool integers_equal(json const& left, json const& right)
{
    // Mixed signs can never match, and this stops -1 from being read as the largest unsigned
    // value. When neither side is negative, both sides fit the unsigned type, so signed 5 and
    // unsigned 5 compare as 5 == 5.
    bool const left_negative = is_negative(left);
    bool const right_negative = is_negative(right);
    if (left_negative != right_negative)
        return false;
    if (left_negative)
        return left.get<json::number_integer_t>() == right.get<json::number_integer_t>();
    return left.get<json::number_unsigned_t>() == right.get<json::number_unsigned_t>();
}

std::expected<void, Error> read_into(std::string_view text, Reader& reader)
{
    // The three bytes of a UTF-8 byte-order mark; this refusal comes before any parsing.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected(Error { Failure::ByteOrderMark, {} });
    bool parsed = false;
    try {
        // The last argument makes the parse strict, so bytes after the value fail. Errors are
        // expected through parse_error, but any exception is still caught as a syntax failure.
        parsed = json::sax_parse(text, &reader, json::input_format_t::json, true);
    } catch (json::exception const& failure) {
        return std::unexpected(Error { Failure::Syntax, failure.what() });
    }
    if (!parsed)
        return std::unexpected(reader.error.value_or(Error { Failure::Syntax, {} }));
    return {};
}

} // namespace

std::expected<json, Error> read(std::string_view text, Options const& options)
{
    Reader reader(options, Reader::Values::Kept);
    if (auto read = read_into(text, reader); !read)
        return std::unexpected(std::move(read.error()));
    return std::move(reader.root);
}

std::expected<void, Error> check(std::string_view text, Options const& options)
{
    Reader reader(options, Reader::Values::Dropped);
    return read_into(text, reader);
}

bool values_equal(json const& left, json const& right)
{
    // This check runs before the type comparison so that signed and unsigned integers can match; 1
    // and 1.0 still differ below, because their types differ.
    if (is_integer(left) && is_integer(right))
        return integers_equal(left, right);
    if (left.type() != right.type())
        return false;
    switch (left.type()) {
    case json::value_t::array: {
        if (left.size() != right.size())
            return false;
        for (std::size_t index = 0; index < left.size(); ++index) {
            if (!values_equal(left[index], right[index]))
                return false;
        }
        return true;
    }
    case json::value_t::object: {
        if (left.size() != right.size())
            return false;
        // With equal sizes, finding every left key equal on the right proves both objects hold the
        // same keys.
        for (auto const& [key, value] : left.items()) {
            auto const other = right.find(key);
            if (other == right.end() || !values_equal(value, *other))
                return false;
        }
        return true;
    }
    default:
        // Strings, floats, booleans, nulls and binaries fall through to nlohmann's own comparison.
        return left == right;
    }
}

bool has_text_field(json const& value, std::string_view key, std::string_view text)
{
    if (!value.is_object())
        return false;
    auto const found = value.find(key);
    return found != value.end() && found->is_string() && found->get_ref<std::string const&>() == text;
}

namespace {

// The escape of each byte below 0x20 and of the two printable ones that must be escaped, its length
// last; every other byte, those of multi-byte characters included, stands for itself.
using Escape = std::array<char, 7>;

constexpr std::array<Escape, 128> ESCAPES = [] {
    std::array<Escape, 128> table {};
    constexpr char HEX[] = "0123456789abcdef";
    for (std::size_t byte = 0; byte < 0x20; ++byte)
        table[byte] = { '\\', 'u', '0', '0', HEX[byte >> 4], HEX[byte & 0xF], 6 };
    table['\b'] = { '\\', 'b', 0, 0, 0, 0, 2 };
    table['\t'] = { '\\', 't', 0, 0, 0, 0, 2 };
    table['\n'] = { '\\', 'n', 0, 0, 0, 0, 2 };
    table['\f'] = { '\\', 'f', 0, 0, 0, 0, 2 };
    table['\r'] = { '\\', 'r', 0, 0, 0, 0, 2 };
    table['"'] = { '\\', '"', 0, 0, 0, 0, 2 };
    table['\\'] = { '\\', '\\', 0, 0, 0, 0, 2 };
    return table;
}();

constexpr std::size_t escape_length(char character) noexcept
{
    auto const byte = static_cast<unsigned char>(character);
    // Bytes of 0x80 and above, which belong to multi-byte characters, report 0 and are never
    // escaped.
    return byte < ESCAPES.size() ? static_cast<std::size_t>(ESCAPES[byte][6]) : 0;
}

template <class Integer> void append_integer(std::string& out, Integer number)
{
    // Twenty-four bytes hold any 64-bit integer, at most 20 digits and a sign, so to_chars cannot
    // run out of room.
    std::array<char, 24> digits {};
    auto const end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
    out.append(digits.data(), end);
}

} // namespace

std::string print(json const& value, int indent, std::size_t read_size)
{
    std::string text;
    text.reserve(2 * read_size + 4096);
    nlohmann::detail::serializer<json> printer(
        nlohmann::detail::output_adapter<char, std::string>(text), ' ', json::error_handler_t::strict);
    // A negative indent prints compactly, and the strict handler throws on text that is not UTF-8.
    printer.dump(value, indent >= 0, false, static_cast<unsigned int>(std::max(indent, 0)));
    return text;
}

bool append_printed(std::string& out, json const& value, unsigned int indent_step, unsigned int current_indent)
{
    // With indent_step 2 and current_indent 4, members start 6 spaces in and the closing bracket 4
    // spaces in.
    unsigned int const inner = current_indent + indent_step;
    switch (value.type()) {
    case json::value_t::null:
        out += "null";
        return true;
    case json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return true;
    case json::value_t::number_integer:
        append_integer(out, value.get<std::int64_t>());
        return true;
    case json::value_t::number_unsigned:
        append_integer(out, value.get<std::uint64_t>());
        return true;
    case json::value_t::string:
        return append_quoted(out, value.get_ref<std::string const&>());
    case json::value_t::array: {
        // Empty containers print on one line, as dump prints them.
        if (value.empty()) {
            out += "[]";
            return true;
        }
        out += "[\n";
        bool first = true;
        for (json const& element : value) {
            if (!first)
                out += ",\n";
            first = false;
            out.append(inner, ' ');
            if (!append_printed(out, element, indent_step, inner))
                return false;
        }
        out += '\n';
        out.append(current_indent, ' ');
        out += ']';
        return true;
    }
    case json::value_t::object: {
        if (value.empty()) {
            out += "{}";
            return true;
        }
        out += "{\n";
        bool first = true;
        // Members are printed in the object's own iteration order, the same order dump walks.
        for (auto const& [key, member] : value.items()) {
            if (!first)
                out += ",\n";
            first = false;
            out.append(inner, ' ');
            if (!append_quoted(out, key))
                return false;
            out += ": ";
            if (!append_printed(out, member, indent_step, inner))
                return false;
        }
        out += '\n';
        out.append(current_indent, ' ');
        out += '}';
        return true;
    }
    default:
        break;
    }
    // Floating-point numbers (nlohmann's shortest form) and the kinds a parsed text never holds.
    try {
        nlohmann::detail::serializer<json> printer(
            nlohmann::detail::output_adapter<char, std::string>(out), ' ', json::error_handler_t::strict);
        // current_indent is passed so that nested output of other kinds lines up with the text
        // around it.
        printer.dump(value, true, false, indent_step, current_indent);
    } catch (json::exception const&) {
        return false;
    }
    return true;
}

std::size_t quoted_size(std::string_view text) noexcept
{
    // The 2 counts the quotes, and each escaped byte adds its escape length minus the byte itself;
    // "a\"b" gives 3 + 2 + 1 = 6.
    std::size_t size = text.size() + 2;
    for (char const character : text) {
        if (std::size_t const length = escape_length(character); length != 0)
            size += length - 1;
    }
    return size;
}

bool append_quoted(std::string& out, std::string_view text)
{
    // Most texts are plain ASCII with nothing to escape: one look at each byte, one copy.
    auto const plain = std::find_if(text.begin(), text.end(), [](char character) {
        auto const byte = static_cast<unsigned char>(character);
        return byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\';
    });
    if (plain == text.end()) {
        out += '"';
        out += text;
        out += '"';
        return true;
    }
    // The whole text is checked before anything is written, which is why a failure appends
    // nothing.
    if (!unicode::is_valid_utf8(text))
        return false;
    out += '"';
    // run is where the not-yet-copied stretch of plain bytes begins. For "a\nb", "a" is copied,
    // then \n, and run becomes 2 so that "b" is copied after the loop.
    std::size_t run = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        std::size_t const length = escape_length(text[index]);
        if (length == 0)
            continue;
        out.append(text, run, index - run);
        out.append(ESCAPES[static_cast<unsigned char>(text[index])].data(), length);
        run = index + 1;
    }
    out.append(text, run);
    out += '"';
    return true;
}

} // namespace lumetra::strict_json

/*
 * Checks TOML text and records where each table header and key/value line sits, so that values and
 * keys can be decoded later from that text. `Parser` moves one byte cursor through the text; `run`
 * sorts each line into a comment, a blank line, a header or an entry, and attaches the comments
 * and blank lines before a header or entry to it as its leading text. While `run` walks the
 * document it checks values without building them; `value_at` and `key_at_start` build real
 * results and need no model. Every error is thrown as a `ParseError` carrying a byte offset, and
 * `parse_model` turns that offset into a "line:column" message.
 */
#include "formats/toml/parser.hpp"

#include <charconv>
#include <deque>
#include <fmt/format.h>
#include <limits>
#include <unordered_map>

#include "formats/unicode.hpp"

namespace lumetra::toml::detail {

namespace {

// Deeper nesting than this is refused rather than risking the stack on hostile input.
constexpr int MAX_DEPTH = 128;

// An error at a byte offset into the text being read; `position_text` turns the offset into a line
// and column.
struct ParseError {
    std::size_t offset;
    std::string message;
};

// Also used to find text that runs on after a boolean or a date, and to collect the characters of
// a number token.
bool is_bare_key_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12; `parse_date_value` tests that range before calling, so the table index
// stays in bounds. Example: (2023, 2) gives 28, (2024, 2) gives 29.
int days_in_month(int year, int month)
{
    static constexpr int DAYS[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (month == 2 && is_leap_year(year))
        return 29;
    return DAYS[month - 1];
}

// Errors are thrown as `ParseError` and never caught inside the class, so a parser that throws is
// abandoned with its cursor and depth left wherever they stopped.
class Parser {
public:
    // Without a model the parser reads single values only.
    Parser(std::string_view text, Model* model)
        : m_text(text)
        , m_model(model)
    {
    }

    // `m_keep_values` keeps its default of true here, so the returned value is fully built, unlike
    // values read during `run`.
    Value value_at(std::size_t begin)
    {
        m_pos = begin;
        return parse_value();
    }

    std::vector<std::string> key_at_start()
    {
        skip_whitespace();
        // Decoded parts are views into this local deque, so they are copied into strings before it
        // goes out of scope.
        std::deque<std::string> decoded;
        parse_key(decoded);
        return { m_key.begin(), m_key.end() };
    }

    // Needs a non-null model. Each line must either be consumed whole or throw, so the cursor
    // always starts the next pass at the beginning of a line.
    void run()
    {
        Model& model = *m_model;
        m_keep_values = false;
        // UTF-8 is checked once, up front; after that the byte checks elsewhere only need to
        // reject ASCII control characters.
        if (auto bad = unicode::find_invalid_utf8(m_text); bad != std::string_view::npos)
            fail_at(bad, "invalid UTF-8");
        if (m_text.starts_with("\xEF\xBB\xBF")) {
            model.bom = m_text.substr(0, 3);
            m_pos = 3;
        }
        // Only the first line feed decides the style: "a\r\nb\nc" gives "\r\n". A line feed at
        // offset 0 has no byte before it to test.
        if (auto newline = m_text.find('\n');
            newline != std::string_view::npos && newline > 0 && m_text[newline - 1] == '\r')
            model.newline = "\r\n";

        Section* section = &model.root_section();
        // `pending` marks the end of the last header or entry consumed. Comments and blank lines
        // after it are not stored yet; they become the leading text of whatever comes next.
        std::size_t pending = m_pos;
        while (m_pos < m_text.size()) {
            // Taken before the whitespace is skipped, so an indented key's line starts at its
            // indentation.
            std::size_t const line_begin = m_pos;
            skip_whitespace();
            if (at_end())
                break;
            char const c = m_text[m_pos];
            if (c == '#') {
                skip_comment();
                expect_line_end("comment");
                continue;
            }
            if (c == '\n' || c == '\r') {
                expect_line_end("blank line");
                continue;
            }
            std::string_view const leading = m_text.substr(pending, line_begin - pending);
            if (c == '[') {
                section = &parse_header(line_begin, leading);
            } else {
                // The entry is filled in before it is added to the section, so a line that throws
                // is never added to a section.
                auto& entry = model.entries.emplace_back();
                parse_entry_line(*section, entry, leading, line_begin);
                section->entries.push_back(entry);
            }
            pending = m_pos;
        }
        // Comments and blank lines after the last header or entry.
        model.tail = m_text.substr(pending);

        // With no top-level keys, opening comments set off by a blank line belong to the file, not to
        // the first header: keys added later go below them.
        auto& root = model.root_section();
        if (root.entries.empty()) {
            if (model.sections.size() > 1) {
                auto& first = *std::next(model.sections.begin());
                auto const leading = first.leading();
                // Example: leading "# a\n\n# b\n" splits at 5, so the root gets "# a\n\n" and the
                // first header keeps "# b\n". With no blank line the split is 0 and all of the
                // text stays with the header.
                std::size_t const split = end_of_last_blank_line(leading);
                root.set_leading(model, leading.substr(0, split));
                first.set_leading(model, leading.substr(split));
            } else {
                // A document of only comments and blank lines: all of it becomes the root's
                // leading text.
                root.set_leading(model, model.tail);
                model.tail = {};
            }
        }
    }

private:
    std::string_view m_text;
    Model* m_model;
    std::size_t m_pos = 0;
    // How many arrays and inline tables enclose the cursor.
    int m_depth = 0;
    // Reading the whole document only checks values: the model reads one from its text when asked, and
    // values built to be dropped would cost allocations and leave the heap in pieces.
    bool m_keep_values = true;
    // The parts of the key being read, and the decoded text of keys inside inline tables.
    std::vector<std::string_view> m_key;
    // The key of the line being read: reading its value may read keys of inline tables into m_key.
    std::vector<std::string_view> m_line_key;
    // Decoded inline-table key parts that `m_key` may view. It is a deque, so adding a part leaves
    // earlier ones at the same address.
    std::deque<std::string> m_inline_keys;

    // Never returns; `parse_model` catches the exception.
    [[noreturn]] void fail_at(std::size_t offset, std::string message)
    {
        throw ParseError { offset, std::move(message) };
    }

    [[noreturn]] void fail_here(std::string message) { fail_at(m_pos, std::move(message)); }

    [[nodiscard]] bool at_end() const { return m_pos >= m_text.size(); }

    // Past the end this gives '\0', which matches none of the characters callers look for, so
    // lookahead needs no separate bounds check.
    [[nodiscard]] char peek(std::size_t ahead = 0) const
    {
        return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0';
    }

    // A byte of 0x80 or above is only named, not printed, because one byte of a multi-byte
    // character cannot be shown alone. Example: byte 0x07 gives "control character U+0007".
    [[nodiscard]] std::string seen() const
    {
        if (at_end())
            return "end of input";
        char const c = m_text[m_pos];
        if (c == '\n' || c == '\r')
            return "end of line";
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return fmt::format("control character U+{:04X}", byte);
        if (byte >= 0x80)
            return "a non-ASCII character";
        return fmt::format("'{}'", c);
    }

    // Returns the offset just past the last line that holds only whitespace and ends with '\n', or
    // 0 if there is none. A blank last line without '\n' does not count. Example: "# a\n\n# b\n"
    // gives 5.
    static std::size_t end_of_last_blank_line(std::string_view trivia)
    {
        std::size_t split = 0;
        std::size_t line_begin = 0;
        while (line_begin < trivia.size()) {
            std::size_t line_end = trivia.find('\n', line_begin);
            line_end = line_end == std::string_view::npos ? trivia.size() : line_end + 1;
            auto const line = trivia.substr(line_begin, line_end - line_begin);
            if (line.find_first_not_of(" \t\r\n") == std::string_view::npos && line.ends_with('\n'))
                split = line_end;
            line_begin = line_end;
        }
        return split;
    }

    // Only spaces and tabs: line breaks carry meaning in TOML and are consumed explicitly.
    void skip_whitespace()
    {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t'))
            ++m_pos;
    }

    // Expects the cursor on '#'. It stops before LF or CRLF, leaving the line break to
    // `expect_line_end`. A lone CR is below 0x20, so it fails here.
    void skip_comment()
    {
        ++m_pos; // '#'
        while (m_pos < m_text.size()) {
            auto const byte = static_cast<unsigned char>(m_text[m_pos]);
            if (byte == '\n')
                return;
            if (byte == '\r' && peek(1) == '\n')
                return;
            if ((byte < 0x20 && byte != '\t') || byte == 0x7f)
                fail_here(fmt::format("{} is not allowed in a comment", seen()));
            ++m_pos;
        }
    }

    // Consumes a newline, or accepts the end of the input.
    void expect_line_end(std::string_view after)
    {
        // The end of the input counts as a line end, so the last line needs no newline.
        if (at_end())
            return;
        if (m_text[m_pos] == '\n') {
            ++m_pos;
            return;
        }
        if (m_text[m_pos] == '\r' && peek(1) == '\n') {
            m_pos += 2;
            return;
        }
        fail_here(fmt::format("expected end of line after {}, saw {}", after, seen()));
    }

    // Handles what may follow a header or a value: spaces, an optional comment, then the line end.
    void finish_line(std::string_view after)
    {
        skip_whitespace();
        if (peek() == '#')
            skip_comment();
        expect_line_end(after);
    }

    // Whitespace, newlines and comments inside an array.
    void skip_array_space()
    {
        for (;;) {
            skip_whitespace();
            if (at_end())
                return;
            char const c = m_text[m_pos];
            if (c == '#') {
                skip_comment();
            } else if (c == '\n') {
                ++m_pos;
            } else if (c == '\r') {
                if (peek(1) != '\n')
                    fail_here("carriage return without line feed");
                m_pos += 2;
            } else {
                return;
            }
        }
    }

    // Expects the cursor on '['. "[[" has to be written without a space between the brackets to be
    // read as an array-of-tables header.
    Section& parse_header(std::size_t line_begin, std::string_view leading)
    {
        bool const array = peek(1) == '[';
        m_pos += array ? 2 : 1;
        Model& model = *m_model;
        auto& section = model.sections.emplace_back();
        section.kind = array ? SectionKind::ArrayTable : SectionKind::Table;
        skip_whitespace();
        // Decoded key parts go into `model.texts`, which the model owns, so views in `m_key` stay
        // valid after parsing.
        parse_key(model.texts);
        if (peek() != ']')
            fail_here(fmt::format("expected ']' to close the table header, saw {}", seen()));
        ++m_pos;
        if (array) {
            if (peek() != ']')
                fail_here(fmt::format("expected ']]' to close the array-of-tables header, saw {}", seen()));
            ++m_pos;
        }
        finish_line("table header");
        // The section's text is its leading comments and blank lines, then the header line with
        // its newline.
        section.lines.assign(model, leading, m_text.substr(line_begin, m_pos - line_begin));
        // Errors from `open_section` are reported at the start of the header line.
        if (auto error = open_section(model, section, m_key))
            fail_at(line_begin, std::move(*error));
        return section;
    }

    // Expects the cursor on the key. The value range is stored relative to `line_begin`. Example:
    // "  a = 1\n" gives key_begin 2, value_begin 6, value_end 7.
    void parse_entry_line(Section& section, Entry& entry, std::string_view leading, std::size_t line_begin)
    {
        Model& model = *m_model;
        std::size_t const key_begin = m_pos;
        parse_key(model.texts);
        // Copied because reading an inline-table value overwrites `m_key` with its inner keys.
        m_line_key.assign(m_key.begin(), m_key.end());
        if (peek() != '=')
            fail_here(fmt::format("expected '=' after the key, saw {}", seen()));
        ++m_pos;
        skip_whitespace();
        entry.value_begin = static_cast<std::uint32_t>(m_pos - line_begin);
        // Read whole to find its errors; the model reads it again from its text only when asked.
        entry.inline_table = parse_value().as_table() != nullptr;
        entry.value_end = static_cast<std::uint32_t>(m_pos - line_begin);
        finish_line("value");
        entry.lines.assign(model, leading, m_text.substr(line_begin, m_pos - line_begin));
        if (auto error = define_entry(model, section, entry, m_line_key))
            fail_at(key_begin, std::move(*error));
    }

    // A possibly dotted key, with the whitespace after it, into m_key. A part that escapes made
    // different from its text is kept in `store`; the others are views of the text.
    void parse_key(std::deque<std::string>& store)
    {
        m_key.clear();
        for (;;) {
            skip_whitespace();
            m_key.push_back(parse_simple_key(store));
            skip_whitespace();
            // Whitespace around dots is allowed: "a . b" reads as the parts "a" and "b".
            if (peek() != '.')
                return;
            ++m_pos;
        }
    }

    // Returns a view that lives as long as the text or `store`. An empty quoted key ("" or '') is
    // accepted; an empty bare key is not.
    std::string_view parse_simple_key(std::deque<std::string>& store)
    {
        char const c = peek();
        std::size_t const begin = m_pos;
        if (c == '"') {
            if (peek(1) == '"' && peek(2) == '"')
                fail_here("a multi-line string cannot be a key");
            std::string decoded = parse_basic_string(true);
            std::string_view const written = m_text.substr(begin + 1, m_pos - begin - 2);
            if (written == decoded)
                return written;
            return store.emplace_back(std::move(decoded));
        }
        if (c == '\'') {
            if (peek(1) == '\'' && peek(2) == '\'')
                fail_here("a multi-line string cannot be a key");
            skip_literal_string();
            // Literal keys have no escapes, so the written text is the key itself.
            return m_text.substr(begin + 1, m_pos - begin - 2);
        }
        while (m_pos < m_text.size() && is_bare_key_char(m_text[m_pos]))
            ++m_pos;
        if (m_pos == begin)
            fail_here(fmt::format("expected a key, saw {}", seen()));
        return m_text.substr(begin, m_pos - begin);
    }

    // Tabs are always allowed and LF only in multi-line strings. Other control bytes and DEL fail.
    // In a single-line string, LF or CR means the line ended before the closing quote.
    void check_string_char(unsigned char byte, bool multiline)
    {
        if (byte == '\t')
            return;
        if (multiline && byte == '\n')
            return;
        if (byte < 0x20 || byte == 0x7f) {
            if (!multiline && (byte == '\n' || byte == '\r'))
                fail_here("unterminated string: end of line before the closing quote");
            fail_here(fmt::format("{} must be escaped in a string", seen()));
        }
    }

    char32_t parse_unicode_escape(int digits)
    {
        std::size_t const escape_begin = m_pos - 2;
        char32_t code = 0;
        for (int i = 0; i < digits; ++i) {
            char const c = peek();
            if (!is_hex_digit(c))
                fail_here(fmt::format("expected {} hex digits in a unicode escape, saw {}", digits, seen()));
            // `| 0x20` lowercases A to F, so 'B' maps to 11.
            code = code * 16 + static_cast<char32_t>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
            ++m_pos;
        }
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            fail_at(escape_begin, "unicode escape is not a Unicode scalar value");
        return code;
    }

    // Expects the cursor on the backslash and leaves it past the whole escape.
    void parse_escape(std::string& out, bool multiline)
    {
        ++m_pos; // backslash
        char const c = peek();
        switch (c) {
        case 'b':
            out.push_back('\b');
            ++m_pos;
            return;
        case 't':
            out.push_back('\t');
            ++m_pos;
            return;
        case 'n':
            out.push_back('\n');
            ++m_pos;
            return;
        case 'f':
            out.push_back('\f');
            ++m_pos;
            return;
        case 'r':
            out.push_back('\r');
            ++m_pos;
            return;
        case '"':
            out.push_back('"');
            ++m_pos;
            return;
        case '\\':
            out.push_back('\\');
            ++m_pos;
            return;
        case 'u':
            ++m_pos;
            unicode::append_utf8(out, parse_unicode_escape(4));
            return;
        case 'U':
            ++m_pos;
            unicode::append_utf8(out, parse_unicode_escape(8));
            return;
        default:
            break;
        }
        if (multiline) {
            // A backslash at the end of a line joins it with the next non-blank text.
            std::size_t at = m_pos;
            while (at < m_text.size() && (m_text[at] == ' ' || m_text[at] == '\t'))
                ++at;
            if (at < m_text.size()
                && (m_text[at] == '\n' || (m_text[at] == '\r' && at + 1 < m_text.size() && m_text[at + 1] == '\n'))) {
                m_pos = at;
                for (;;) {
                    char const next = peek();
                    if (next == ' ' || next == '\t' || next == '\n')
                        ++m_pos;
                    else if (next == '\r' && peek(1) == '\n')
                        m_pos += 2;
                    else
                        return;
                }
            }
        }
        // Steps back onto the backslash so the error points at the escape. The character after it
        // is shown only if it is printable ASCII.
        --m_pos;
        char const after = peek(1);
        bool const printable = after > ' ' && after < 0x7f;
        fail_here(fmt::format("invalid escape sequence '\\{}'", printable ? std::string(1, after) : std::string()));
    }

    // Only checked, not kept, unless `keep`.
    std::string parse_basic_string(bool keep)
    {
        // Expects the cursor on the opening quote; it returns with the cursor past the closing
        // quote.
        ++m_pos;
        std::string out;
        for (;;) {
            if (at_end())
                fail_here("unterminated string");
            char const c = m_text[m_pos];
            if (c == '"') {
                ++m_pos;
                return out;
            }
            if (c == '\\') {
                parse_escape(out, false);
                continue;
            }
            check_string_char(static_cast<unsigned char>(c), false);
            if (keep)
                out.push_back(c);
            ++m_pos;
        }
    }

    // Steps over a literal string, quotes included.
    void skip_literal_string()
    {
        ++m_pos;
        for (;;) {
            if (at_end())
                fail_here("unterminated string");
            char const c = m_text[m_pos];
            if (c == '\'') {
                ++m_pos;
                return;
            }
            check_string_char(static_cast<unsigned char>(c), false);
            ++m_pos;
        }
    }

    std::string parse_literal_string()
    {
        // Points just past the opening quote. After the skip, `m_pos - begin - 1` excludes the
        // closing quote.
        std::size_t const begin = m_pos + 1;
        skip_literal_string();
        if (!m_keep_values)
            return {};
        return std::string(m_text.substr(begin, m_pos - begin - 1));
    }

    // Consumes a newline inside a multi-line string; false when there is none here.
    bool take_string_newline(std::string& out)
    {
        if (peek() == '\n') {
            out.push_back('\n');
            ++m_pos;
            return true;
        }
        if (peek() == '\r') {
            if (peek(1) != '\n')
                fail_here("carriage return without line feed in a string");
            out.push_back('\n');
            m_pos += 2;
            return true;
        }
        return false;
    }

    std::string parse_multiline_string(char quote)
    {
        bool const literal = quote == '\'';
        m_pos += 3;
        std::string out;
        std::string ignored;
        // The first line break goes into `ignored`, which is cleared in the loop, so it never
        // reaches the result.
        take_string_newline(ignored); // A newline right after the opening quotes is not part of the text.
        // Checked only: the text goes to a scratch string that never grows past one escape.
        std::string& kept = m_keep_values ? out : ignored;
        for (;;) {
            // Clearing every pass keeps the scratch text to at most one escape's output.
            if (!m_keep_values)
                ignored.clear();
            if (at_end())
                fail_here("unterminated multi-line string");
            char const c = m_text[m_pos];
            // An escaped quote was already consumed with its backslash by `parse_escape`, so only
            // unescaped quotes get here.
            if (c == quote && peek(1) == quote && peek(2) == quote) {
                std::size_t run = 3;
                while (peek(run) == quote)
                    ++run;
                // Up to two quotes can sit against the closing three and belong to the text.
                // Example: `a"""""` has a run of 5 and gives `a""`. A run of 6 or more fails.
                if (run > 5)
                    fail_at(m_pos + 5, "too many quotes at the end of a multi-line string");
                kept.append(run - 3, quote);
                m_pos += run;
                return out;
            }
            if (take_string_newline(kept))
                continue;
            if (c == '\\' && !literal) {
                parse_escape(kept, true);
                continue;
            }
            check_string_char(static_cast<unsigned char>(c), true);
            kept.push_back(c);
            ++m_pos;
        }
    }

    // Dispatches on the first character: 't' and 'f' for booleans; digits, signs, 'i' and 'n'
    // (inf, nan) for numbers and dates. Unquoted words such as yes fail.
    Value parse_value()
    {
        char const c = peek();
        switch (c) {
        case '"':
            if (peek(1) == '"' && peek(2) == '"')
                return Value(parse_multiline_string('"'));
            return Value(parse_basic_string(m_keep_values));
        case '\'':
            if (peek(1) == '\'' && peek(2) == '\'')
                return Value(parse_multiline_string('\''));
            return Value(parse_literal_string());
        case 't':
        case 'f':
            return parse_boolean();
        case '[':
            return parse_array();
        case '{':
            return parse_inline_table();
        default:
            break;
        }
        if (is_digit(c) || c == '+' || c == '-' || c == 'i' || c == 'n')
            return parse_number_or_date();
        fail_here(fmt::format("expected a value, saw {}", seen()));
    }

    // The word must end there: "trueish" fails, while "true," and "true]" are accepted.
    Value parse_boolean()
    {
        auto const rest = m_text.substr(m_pos);
        std::size_t length = 0;
        bool flag = false;
        if (rest.starts_with("true")) {
            length = 4;
            flag = true;
        } else if (rest.starts_with("false")) {
            length = 5;
        }
        if (length == 0 || (m_pos + length < m_text.size() && is_bare_key_char(m_text[m_pos + length])))
            fail_here("expected a value (strings need quotes)");
        m_pos += length;
        return Value(flag);
    }

    // Each array or inline table adds one level; reaching level 129 fails. Depth is only restored
    // on a normal return.
    void enter_nesting()
    {
        if (++m_depth > MAX_DEPTH)
            fail_here("values nested too deeply");
    }

    // Empty arrays and a trailing comma are accepted: "[1,2,]" reads two items. "[,]" fails
    // because ',' is not a value.
    Value parse_array()
    {
        enter_nesting();
        ++m_pos;
        Array items;
        for (;;) {
            skip_array_space();
            if (take(']'))
                break;
            if (m_keep_values)
                items.push_back(parse_value());
            else
                (void)parse_value();
            skip_array_space();
            if (take(','))
                continue;
            if (take(']'))
                break;
            fail_here(fmt::format("expected ',' or ']' in an array, saw {}", seen()));
        }
        --m_depth;
        return Value(std::move(items));
    }

    // Only spaces and tabs are skipped between the braces, so a line break inside an inline table
    // fails. "{}" is accepted; a trailing comma is not.
    Value parse_inline_table()
    {
        enter_nesting();
        ++m_pos;
        Table table;
        std::unordered_map<std::string, bool> defined;
        skip_whitespace();
        if (take('}')) {
            --m_depth;
            return Value(std::move(table));
        }
        for (;;) {
            skip_whitespace();
            std::size_t const key_begin = m_pos;
            parse_key(m_inline_keys);
            // Copied because a nested inline-table value would overwrite `m_key`. Decoded parts
            // live in `m_inline_keys`, so these views stay valid.
            std::vector<std::string_view> const key = m_key;
            if (peek() != '=')
                fail_here(fmt::format("expected '=' after the key, saw {}", seen()));
            ++m_pos;
            skip_whitespace();
            Value value = parse_value();
            insert_inline(table, defined, key, std::move(value), key_begin);
            skip_whitespace();
            if (take(',')) {
                skip_whitespace();
                if (peek() == '}')
                    fail_here("trailing comma in an inline table");
                continue;
            }
            if (take('}'))
                break;
            fail_here(fmt::format("expected ',' or '}}' in an inline table, saw {}", seen()));
        }
        --m_depth;
        return Value(std::move(table));
    }

    // Paths are written with each part's length in front, so that no key text can imitate another path.
    static void append_path_part(std::string& path, std::string_view part)
    {
        path += std::to_string(part.size());
        path += ':';
        path += part;
    }

    // `defined` maps each path already used in these braces to whether dotted keys made it a table
    // (only those tables may take more keys); it also finds duplicates without scanning.
    void insert_inline(Table& table, std::unordered_map<std::string, bool>& defined,
        std::vector<std::string_view> const& key, Value value, std::size_t key_begin)
    {
        // Only checked when values are not kept: `defined` knows all that the rules need.
        Table* at = m_keep_values ? &table : nullptr;
        std::string path;
        for (std::size_t i = 0; i + 1 < key.size(); ++i) {
            append_path_part(path, key[i]);
            auto [found, added] = defined.try_emplace(path, true);
            if (added) {
                if (at) {
                    at->entries().emplace_back(std::string(key[i]), Value(Table()));
                    at = at->entries().back().second.as_table();
                }
                continue;
            }
            if (!found->second)
                fail_at(key_begin, fmt::format("key '{}' cannot be extended with dotted keys", key[i]));
            if (at)
                at = at->find(key[i])->as_table();
        }
        append_path_part(path, key.back());
        if (!defined.try_emplace(path, false).second)
            fail_at(key_begin, fmt::format("key '{}' is defined twice in an inline table", key.back()));
        if (at)
            at->entries().emplace_back(std::string(key.back()), std::move(value));
    }

    // Decides the kind of value from a few bytes of lookahead. Example: "1979-05-27" is read as a
    // date and "07:32:00" as a time; anything else is read as a number.
    Value parse_number_or_date()
    {
        std::size_t const begin = m_pos;
        // A date starts with four digits and '-', a time with two digits and ':'.
        if (m_pos + 4 < m_text.size() && is_digit(m_text[m_pos]) && is_digit(m_text[m_pos + 1])
            && is_digit(m_text[m_pos + 2]) && is_digit(m_text[m_pos + 3]) && m_text[m_pos + 4] == '-')
            return parse_date_value();
        if (m_pos + 2 < m_text.size() && is_digit(m_text[m_pos]) && is_digit(m_text[m_pos + 1])
            && m_text[m_pos + 2] == ':')
            return Value(parse_time());
        // Collects a loose token such as "-1_000.5e+3" or "0xff"; `parse_number` then checks its
        // form.
        while (m_pos < m_text.size()) {
            char const c = m_text[m_pos];
            if (is_bare_key_char(c) || c == '+' || c == '.')
                ++m_pos;
            else
                break;
        }
        return parse_number(m_text.substr(begin, m_pos - begin), begin);
    }

    // Digits with single underscores between them; returns the digits alone.
    static bool take_digits(std::string_view text, std::size_t& at, std::string& out, bool (*accept)(char))
    {
        std::size_t const begin = at;
        bool last_was_digit = false;
        while (at < text.size()) {
            char const c = text[at];
            if (accept(c)) {
                out.push_back(c);
                last_was_digit = true;
            } else if (c == '_' && last_was_digit && at + 1 < text.size() && accept(text[at + 1])) {
                last_was_digit = false;
            } else {
                break;
            }
            ++at;
        }
        return at > begin && last_was_digit;
    }

    // `begin` is the token's offset, used for errors. Example: "+0x1" takes the signed decimal
    // path, reads "0", then fails on 'x', so prefixed bases accept no sign.
    Value parse_number(std::string_view token, std::size_t begin)
    {
        // Typed to return Value so it can be used as `return invalid();`, but it always throws.
        auto invalid = [&]() -> Value { fail_at(begin, fmt::format("invalid number '{}'", token)); };
        if (token.empty())
            fail_at(begin, fmt::format("expected a value, saw {}", seen()));
        std::size_t at = 0;
        bool negative = false;
        bool const signed_form = token[0] == '+' || token[0] == '-';
        if (signed_form) {
            negative = token[0] == '-';
            ++at;
        }
        auto const body = token.substr(at);
        // "inf", "+inf", "-inf" and the same forms of "nan" are the only words accepted.
        if (body == "inf" || body == "nan") {
            double const special
                = body == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
            return Value(negative ? -special : special);
        }
        if (!signed_form && body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
            int const base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
            auto accept = base == 16 ? +[](char c) { return is_hex_digit(c); }
                : base == 8          ? +[](char c) { return c >= '0' && c <= '7'; }
                                     : +[](char c) { return c == '0' || c == '1'; };
            std::string digits;
            std::size_t position = 2;
            // Example: "0xDEAD_BEEF" gives the digits "DEADBEEF", which parse in base 16 to
            // 3735928559.
            if (!take_digits(body, position, digits, accept) || position != body.size())
                return invalid();
            std::int64_t number = 0;
            // Parsed as signed 64-bit, so "0xFFFFFFFFFFFFFFFF" fails as out of range.
            auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number, base);
            if (error == std::errc::result_out_of_range)
                fail_at(begin, fmt::format("integer '{}' does not fit in 64 bits", token));
            if (error != std::errc() || end != digits.data() + digits.size())
                return invalid();
            return Value(number);
        }
        std::string digits;
        // The sign goes into the digit string, so "-9223372036854775808" still fits in 64 bits.
        if (negative)
            digits.push_back('-');
        std::size_t const integer_begin = at;
        if (!take_digits(token, at, digits, is_digit))
            return invalid();
        // Leading zeros are not allowed in the integer part.
        if (token[integer_begin] == '0' && at - integer_begin > 1)
            return invalid();
        bool is_float = false;
        if (at < token.size() && token[at] == '.') {
            is_float = true;
            digits.push_back('.');
            ++at;
            // At least one digit must follow the point: "1." fails.
            if (!take_digits(token, at, digits, is_digit))
                return invalid();
        }
        if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
            is_float = true;
            digits.push_back('e');
            ++at;
            if (at < token.size() && (token[at] == '+' || token[at] == '-'))
                digits.push_back(token[at++]);
            if (!take_digits(token, at, digits, is_digit))
                return invalid();
        }
        if (at != token.size())
            return invalid();
        if (is_float) {
            double number = 0;
            auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
            if (error == std::errc::result_out_of_range) {
                // Underflow reads as zero and overflow as infinity, as strtod would give.
                double const huge = std::strtod(digits.c_str(), nullptr);
                return Value(huge);
            }
            if (error != std::errc() || end != digits.data() + digits.size())
                return invalid();
            return Value(number);
        }
        std::int64_t number = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (error == std::errc::result_out_of_range)
            fail_at(begin, fmt::format("integer '{}' does not fit in 64 bits", token));
        if (error != std::errc() || end != digits.data() + digits.size())
            return invalid();
        return Value(number);
    }

    // Reads exactly `count` digits: "7:30" fails in the hour.
    int take_fixed_digits(int count, std::string_view what)
    {
        int number = 0;
        for (int i = 0; i < count; ++i) {
            if (!is_digit(peek()))
                fail_here(fmt::format("expected {} digits in the {}, saw {}", count, what, seen()));
            number = number * 10 + (peek() - '0');
            ++m_pos;
        }
        return number;
    }

    // Steps over `expected` when it comes next; false, and nothing read, otherwise.
    bool take(char expected)
    {
        if (peek() != expected)
            return false;
        ++m_pos;
        return true;
    }

    void expect_char(char expected, std::string_view what)
    {
        if (!take(expected))
            fail_here(fmt::format("expected '{}' in the {}, saw {}", expected, what, seen()));
    }

    // Expects the cursor on the first hour digit. A second of 60 is allowed, for leap seconds.
    LocalTime parse_time()
    {
        std::size_t const begin = m_pos;
        LocalTime time;
        time.hour = take_fixed_digits(2, "hour");
        expect_char(':', "time");
        time.minute = take_fixed_digits(2, "minute");
        expect_char(':', "time");
        time.second = take_fixed_digits(2, "second");
        if (peek() == '.') {
            ++m_pos;
            if (!is_digit(peek()))
                fail_here(fmt::format("expected digits after '.' in the time, saw {}", seen()));
            // The first fractional digit is worth 100000000 ns, so ".5" gives 500000000. After
            // nine digits the scale reaches 0, so any further digits are read and dropped.
            int scale = 100'000'000;
            while (is_digit(peek())) {
                time.nanosecond += (peek() - '0') * scale;
                scale /= 10;
                ++m_pos;
            }
        }
        if (time.hour > 23 || time.minute > 59 || time.second > 60)
            fail_at(begin, "time out of range");
        return time;
    }

    // Expects "YYYY-MM-DD" at the cursor. Example: "2023-02-29" fails and "2024-02-29" passes.
    Value parse_date_value()
    {
        std::size_t const begin = m_pos;
        LocalDate date;
        date.year = take_fixed_digits(4, "year");
        expect_char('-', "date");
        date.month = take_fixed_digits(2, "month");
        expect_char('-', "date");
        date.day = take_fixed_digits(2, "day");
        if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > days_in_month(date.year, date.month))
            fail_at(begin, "date out of range");
        char const separator = peek();
        bool const has_time = separator == 'T' || separator == 't'
            || (separator == ' ' && is_digit(peek(1)) && is_digit(peek(2)) && peek(3) == ':');
        if (!has_time) {
            // Rejects text that runs on after a date, such as "2024-01-01x".
            if (is_bare_key_char(separator) || separator == ':' || separator == '.')
                fail_here(fmt::format("unexpected {} after the date", seen()));
            return Value(date);
        }
        // Steps over the 'T', 't' or space.
        ++m_pos;
        LocalTime const time = parse_time();
        char const zone = peek();
        if (zone == 'Z' || zone == 'z') {
            ++m_pos;
            return Value(OffsetDateTime { date, time, 0 });
        }
        if (zone == '+' || zone == '-') {
            std::size_t const offset_begin = m_pos;
            ++m_pos;
            int const hours = take_fixed_digits(2, "offset");
            expect_char(':', "offset");
            int const minutes = take_fixed_digits(2, "offset");
            if (hours > 23 || minutes > 59)
                fail_at(offset_begin, "time offset out of range");
            // Stored in minutes: "+05:30" gives 330 and "-05:30" gives -330.
            int const offset = hours * 60 + minutes;
            return Value(OffsetDateTime { date, time, zone == '-' ? -offset : offset });
        }
        return Value(LocalDateTime { date, time });
    }
};

// Line and column both start at 1. Offsets past the end are clamped to the end. Columns count
// UTF-8 characters by skipping continuation bytes: in "a\né" plus a following character, offset 4
// gives "2:2".
std::string position_text(std::string_view text, std::size_t offset)
{
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        auto const byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            ++line;
            column = 1;
        } else if ((byte & 0xC0) != 0x80) {
            ++column;
        }
    }
    return fmt::format("{}:{}", line, column);
}

} // namespace

// The text is moved into the model before parsing, so the views kept by the parser and the model
// point into the model's own copy.
Result<std::unique_ptr<Model>> parse_model(std::string text)
{
    // The model keeps offsets inside a line in 31 bits.
    if (text.size() > std::numeric_limits<std::int32_t>::max())
        return fail("1:1: the document is too large");
    auto model = std::make_unique<Model>();
    model->source = std::move(text);
    model->source_size = model->source.size();
    try {
        Parser(model->source, model.get()).run();
    } catch (ParseError const& error) {
        // Error text has the form "line:column: message".
        return fail(fmt::format("{}: {}", position_text(model->source, error.offset), error.message));
    }
    return model;
}

// `raw` must be text that `run` already accepted, and `begin` is a byte offset into it. With no
// model, values are built.
Value decode_value(std::string_view raw, std::size_t begin)
{
    // The text was read whole before, so it cannot fail here.
    return Parser(raw, nullptr).value_at(begin);
}

// `raw` must begin with a key, optionally after spaces or tabs; the parts come back decoded, as
// separate strings.
std::vector<std::string> read_key(std::string_view raw)
{
    return Parser(raw, nullptr).key_at_start();
}

} // namespace lumetra::toml::detail

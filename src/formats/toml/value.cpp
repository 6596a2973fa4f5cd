/*
 * Implements the lookup, equality and accessors of `Table` and `Value`, and turns values and keys
 * into TOML text. A `Table` keeps its entries in one vector in insertion order, so every lookup is
 * a linear scan and `insert` refuses a duplicate by searching first. `format_value` hands the
 * value to `append_value`, which walks arrays and inline tables recursively and calls `format_key`
 * for each inline-table key. The first failure, a string or key that is not valid UTF-8, stops the
 * walk and comes back instead of the text.
 */
#include "formats/toml/value.hpp"

#include <cmath>
#include <fmt/format.h>

#include "formats/unicode.hpp"

namespace lumetra::toml {

// Linear scan that returns the first match; `insert` keeps names unique, so the first match is the
// only one.
Value const* Table::find(std::string_view key) const
{
    for (auto const& [name, value] : m_entries) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

Value* Table::find(std::string_view key)
{
    for (auto& [name, value] : m_entries) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

// Searches before appending, so the duplicate check costs a scan of all entries; the new key
// always lands last.
bool Table::insert(std::string key, Value value)
{
    if (find(key))
        return false;
    m_entries.emplace_back(std::move(key), std::move(value));
    return true;
}

// Equal sizes plus every left key found in `right` means the same key set only while names are
// unique, as `insert` keeps them; writing through the mutable `entries()` can break that.
bool operator==(Table const& left, Table const& right)
{
    if (left.size() != right.size())
        return false;
    // Order is layout, not content: [a] then [b] equals b.x then a.y in meaning.
    for (auto const& [name, value] : left.entries()) {
        auto const* other = right.find(name);
        if (!other || !(value == *other))
            return false;
    }
    return true;
}

std::optional<std::int64_t> Value::as_integer() const
{
    if (auto const* number = std::get_if<std::int64_t>(&m_data))
        return *number;
    return std::nullopt;
}

std::optional<double> Value::as_float() const
{
    if (auto const* number = std::get_if<double>(&m_data))
        return *number;
    return std::nullopt;
}

std::optional<bool> Value::as_boolean() const
{
    if (auto const* flag = std::get_if<bool>(&m_data))
        return *flag;
    return std::nullopt;
}

bool operator==(Value const& left, Value const& right)
{
    // Comparing the variant index first means the `std::get<double>` below cannot throw, because
    // both sides then hold a double.
    if (left.m_data.index() != right.m_data.index())
        return false;
    if (auto const* number = std::get_if<double>(&left.m_data)) {
        double const other = std::get<double>(right.m_data);
        // NaN never equals itself under `==`, so two NaNs are matched by hand; any other pair,
        // including -0.0 and 0.0, uses plain `==`.
        if (std::isnan(*number) || std::isnan(other))
            return std::isnan(*number) && std::isnan(other);
        return *number == other;
    }
    // For arrays and tables, the variant's `==` reaches the element `==` operators, so NaN
    // handling and order-free table equality apply at every depth.
    return left.m_data == right.m_data;
}

namespace {

void append_quoted(std::string& out, std::string_view text)
{
    out.push_back('"');
    for (char const c : text) {
        auto const byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (byte < 0x20 || byte == 0x7f)
                out += fmt::format("\\u{:04X}", byte);
            else
                out.push_back(c);
        }
    }
    out.push_back('"');
}

void append_date(std::string& out, LocalDate const& date)
{
    out += fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

void append_time(std::string& out, LocalTime const& time)
{
    out += fmt::format("{:02}:{:02}:{:02}", time.hour, time.minute, time.second);
    // Trailing zeros are dropped from the nine-digit fraction: 500000000 ns gives "500000000",
    // then "5", so 07:32:00.5; a zero fraction prints nothing.
    if (time.nanosecond != 0) {
        std::string fraction = fmt::format("{:09}", time.nanosecond);
        while (fraction.back() == '0')
            fraction.pop_back();
        out += '.';
        out += fraction;
    }
}

void append_date_time(std::string& out, LocalDate const& date, LocalTime const& time)
{
    append_date(out, date);
    out += 'T';
    append_time(out, time);
}

// A NaN of either sign prints as "nan". fmt's default form is the shortest that reads back to the
// same double; 3.0 prints as "3", so ".0" is added to keep it a float, while "2.5" is kept as it
// is.
std::string format_float(double number)
{
    if (std::isnan(number))
        return "nan";
    if (std::isinf(number))
        return number < 0 ? "-inf" : "inf";
    std::string text = fmt::format("{}", number);
    if (text.find_first_of(".eE") == std::string::npos)
        text += ".0";
    return text;
}

// Writes into `out` as it goes; on failure `out` keeps partial text, which `format_value` drops.
Result<void> append_value(std::string& out, Value const& value)
{
    switch (value.type()) {
    case Value::Type::String: {
        auto const& text = *value.as_string();
        if (!unicode::is_valid_utf8(text))
            return fail("string value is not valid UTF-8");
        append_quoted(out, text);
        return {};
    }
    case Value::Type::Integer:
        out += fmt::format("{}", *value.as_integer());
        return {};
    case Value::Type::Float:
        out += format_float(*value.as_float());
        return {};
    case Value::Type::Boolean:
        out += *value.as_boolean() ? "true" : "false";
        return {};
    case Value::Type::OffsetDateTime: {
        auto const& moment = *value.as_offset_date_time();
        append_date_time(out, moment.date, moment.time);
        // A zero offset prints as Z; -330 gives magnitude 330, 330/60 = 5 and 330%60 = 30, so the
        // suffix is -05:30.
        if (moment.offset_minutes == 0) {
            out += 'Z';
        } else {
            int const magnitude = std::abs(moment.offset_minutes);
            out += fmt::format("{}{:02}:{:02}", moment.offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
        }
        return {};
    }
    case Value::Type::LocalDateTime: {
        auto const& moment = *value.as_local_date_time();
        append_date_time(out, moment.date, moment.time);
        return {};
    }
    case Value::Type::LocalDate:
        append_date(out, *value.as_local_date());
        return {};
    case Value::Type::LocalTime:
        append_time(out, *value.as_local_time());
        return {};
    case Value::Type::Array: {
        out += '[';
        bool first = true;
        for (auto const& item : *value.as_array()) {
            if (!first)
                out += ", ";
            first = false;
            if (auto appended = append_value(out, item); !appended)
                return appended;
        }
        out += ']';
        return {};
    }
    case Value::Type::Table: {
        auto const& table = *value.as_table();
        // An empty table gets "{}" rather than "{  }", since padding is only written around
        // entries.
        if (table.empty()) {
            out += "{}";
            return {};
        }
        out += "{ ";
        bool first = true;
        for (auto const& [name, item] : table.entries()) {
            if (!first)
                out += ", ";
            first = false;
            // `format_key` fails for a key that is not valid UTF-8 and quotes every key that is
            // not made only of bare-key characters.
            LUMETRA_TRY(key, format_key(name));
            out += *key;
            out += " = ";
            if (auto appended = append_value(out, item); !appended)
                return appended;
        }
        out += " }";
        return {};
    }
    }
    // Reached only when `type()` gives a value outside the enumerators, since every listed case
    // returns.
    return fail("unknown value type");
}

} // namespace

Result<std::string> format_value(Value const& value)
{
    std::string out;
    LUMETRA_TRY_STEP(append_value(out, value));
    return out;
}

Result<std::string> format_key(std::string_view key)
{
    // An empty key starts as not bare, so it comes out quoted as "" rather than as nothing;
    // "model" stays bare and "a.b" becomes "a.b" in quotes.
    bool bare = !key.empty();
    for (char const c : key) {
        bool const allowed
            = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed) {
            bare = false;
            break;
        }
    }
    if (bare)
        return std::string(key);
    // Checked only on the quoted path: a key that passed the loop above is plain ASCII and so
    // already valid.
    if (!unicode::is_valid_utf8(key))
        return fail("key is not valid UTF-8");
    std::string out;
    append_quoted(out, key);
    return out;
}

} // namespace lumetra::toml

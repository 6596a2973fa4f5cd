#pragma once

#include "result.hpp"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumetra::toml {

struct LocalDate {
    int year = 1;
    int month = 1;
    int day = 1;
    friend auto operator<=>(LocalDate const&, LocalDate const&) = default;
};

struct LocalTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int nanosecond = 0;
    friend auto operator<=>(LocalTime const&, LocalTime const&) = default;
};

struct LocalDateTime {
    LocalDate date;
    LocalTime time;
    friend auto operator<=>(LocalDateTime const&, LocalDateTime const&) = default;
};

// `offset_minutes` is east of UTC; "Z" and "+00:00" both read as 0.
struct OffsetDateTime {
    LocalDate date;
    LocalTime time;
    int offset_minutes = 0;
    friend auto operator<=>(OffsetDateTime const&, OffsetDateTime const&) = default;
};

class Value;

using Array = std::vector<Value>;

// Keys keep the order in which the document defines them.
class Table {
public:
    using Entry = std::pair<std::string, Value>;

    [[nodiscard]] Value const* find(std::string_view key) const;
    [[nodiscard]] Value* find(std::string_view key);
    // Adds the key at the end; an existing key is left alone and false comes back.
    bool insert(std::string key, Value value);
    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] bool empty() const;
    [[nodiscard]] std::vector<Entry> const& entries() const { return m_entries; }
    [[nodiscard]] std::vector<Entry>& entries() { return m_entries; }

    friend bool operator==(Table const& left, Table const& right);

private:
    std::vector<Entry> m_entries;
};

// A typed TOML value. Tables of any form (header, dotted keys, inline) read as `Table`;
// the document tells the forms apart (Document::kind).
class Value {
public:
    enum class Type {
        String,
        Integer,
        Float,
        Boolean,
        OffsetDateTime,
        LocalDateTime,
        LocalDate,
        LocalTime,
        Array,
        Table
    };

    Value()
        : m_data(std::string())
    {
    }
    explicit Value(std::string text)
        : m_data(std::move(text))
    {
    }
    explicit Value(std::string_view text)
        : m_data(std::string(text))
    {
    }
    explicit Value(char const* text)
        : m_data(std::string(text))
    {
    }
    explicit Value(std::int64_t number)
        : m_data(number)
    {
    }
    explicit Value(int number)
        : m_data(std::int64_t { number })
    {
    }
    explicit Value(double number)
        : m_data(number)
    {
    }
    explicit Value(bool flag)
        : m_data(flag)
    {
    }
    explicit Value(OffsetDateTime moment)
        : m_data(moment)
    {
    }
    explicit Value(LocalDateTime moment)
        : m_data(moment)
    {
    }
    explicit Value(LocalDate date)
        : m_data(date)
    {
    }
    explicit Value(LocalTime time)
        : m_data(time)
    {
    }
    explicit Value(Array items)
        : m_data(std::move(items))
    {
    }
    explicit Value(Table table)
        : m_data(std::move(table))
    {
    }

    [[nodiscard]] Type type() const { return static_cast<Type>(m_data.index()); }

    [[nodiscard]] std::string const* as_string() const { return std::get_if<std::string>(&m_data); }
    [[nodiscard]] std::optional<std::int64_t> as_integer() const;
    [[nodiscard]] std::optional<double> as_float() const;
    [[nodiscard]] std::optional<bool> as_boolean() const;
    [[nodiscard]] OffsetDateTime const* as_offset_date_time() const { return std::get_if<OffsetDateTime>(&m_data); }
    [[nodiscard]] LocalDateTime const* as_local_date_time() const { return std::get_if<LocalDateTime>(&m_data); }
    [[nodiscard]] LocalDate const* as_local_date() const { return std::get_if<LocalDate>(&m_data); }
    [[nodiscard]] LocalTime const* as_local_time() const { return std::get_if<LocalTime>(&m_data); }
    [[nodiscard]] Array const* as_array() const { return std::get_if<Array>(&m_data); }
    [[nodiscard]] Array* as_array() { return std::get_if<Array>(&m_data); }
    [[nodiscard]] Table const* as_table() const { return std::get_if<Table>(&m_data); }
    [[nodiscard]] Table* as_table() { return std::get_if<Table>(&m_data); }

    // Values are equal when type and content are; NaN equals NaN here, so that a document
    // compares equal to itself after a round trip.
    friend bool operator==(Value const& left, Value const& right);

private:
    std::variant<std::string, std::int64_t, double, bool, OffsetDateTime, LocalDateTime, LocalDate, LocalTime, Array,
        Table>
        m_data;
};

// Defined here, where Value is complete: the pair inside the vector needs it.
inline std::size_t Table::size() const
{
    return m_entries.size();
}
inline bool Table::empty() const
{
    return m_entries.empty();
}

// The editor's default form of new values and keys. Stable: tools and people diff these files.
//   strings   "text" with \" \\ \b \t \n \f \r and \uXXXX for other control characters
//   integers  decimal; floats shortest round-trip form with ".0" when needed, inf, -inf, nan
//   datetimes RFC 3339 ("1979-05-27T07:32:00Z", fraction only when non-zero)
//   arrays    [1, 2, 3]; tables { a = 1, b = "x" } (inline)
// Fails when a string or key is not valid UTF-8.
[[nodiscard]] Result<std::string> format_value(Value const& value);
// A bare key when it is made of A-Z a-z 0-9 _ - only, otherwise a basic string.
[[nodiscard]] Result<std::string> format_key(std::string_view key);

} // namespace lumetra::toml

/*
 * Reads a command's arguments out of the page's JSON into strings, booleans and the store's input
 * records, with failure texts in one fixed wording. `read_argument` finds the key, `read_value`
 * picks the reader by type, and each record reader hands a static table of `Field` entries to
 * `read_record`. The scalar readers (`read_text`, `read_bool`, `read_unsigned`, `read_sequence`)
 * name a rejected value through `describe_unexpected`. Every reader stops at the first value it
 * cannot read and returns no partial result.
 */
#include "app/arguments.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>

#include <fmt/format.h>

#include "tools/processes.hpp"

namespace lumetra::app {

namespace {

using nlohmann::json;

// How a value that did not fit is named in a message: its kind, and the value itself for scalars.
std::string describe_unexpected(json const& value)
{
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float: {
        double const number = value.get<double>();
        // fmt's shortest form writes 3.0 as "3", so the check below turns it into "floating point
        // `3.0`"; 1e+20 keeps its exponent, and nan or inf stay as written.
        std::string text = fmt::format("{}", number);
        // A whole number still reads as a floating-point value in the message.
        if (std::isfinite(number) && text.find_first_of(".eE") == std::string::npos)
            text += ".0";
        return fmt::format("floating point `{}`", text);
    }
    case json::value_t::string:
        // The string is shown quoted and escaped as JSON, so "x" reads as string "x"; invalid
        // UTF-8 is replaced rather than thrown, so building the message cannot fail.
        return fmt::format("string {}", value.dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    case json::value_t::binary:
        return "byte array";
    case json::value_t::discarded:
        break;
    }
    // Reached only by a discarded value, which the switch leaves with break.
    return "unit value";
}

std::string invalid_type(json const& value, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected);
}

Result<std::string> read_text(json const& value)
{
    if (!value.is_string())
        return fail(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Result<bool> read_bool(json const& value)
{
    if (!value.is_boolean())
        return fail(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

template <class Unsigned> Result<Unsigned> read_unsigned(json const& value, std::string_view type_name)
{
    // For u32, 4294967296 fails with "invalid value: integer `4294967296`, expected u32", and -5
    // with "invalid value: integer `-5`, expected u32"; 1.0 or "1" fail as "invalid type".
    if (value.is_number_unsigned()) {
        auto const number = value.get<std::uint64_t>();
        if (number > std::numeric_limits<Unsigned>::max())
            return fail(fmt::format("invalid value: {}, expected {}", describe_unexpected(value), type_name));
        return static_cast<Unsigned>(number);
    }
    if (value.is_number_integer()) // nlohmann keeps non-negative integers unsigned, so this is negative.
        return fail(fmt::format("invalid value: {}, expected {}", describe_unexpected(value), type_name));
    return fail(invalid_type(value, type_name));
}

template <class Element>
Result<std::vector<Element>> read_sequence(json const& value, Result<Element> (*read_element)(json const&))
{
    if (!value.is_array())
        return fail(invalid_type(value, "a sequence"));
    std::vector<Element> elements;
    elements.reserve(value.size());
    // The first element that fails ends the read, and the partly filled vector is dropped.
    for (auto const& item : value) {
        LUMETRA_TRY(element, read_element(item));
        elements.push_back(std::move(*element));
    }
    return elements;
}

// One field of a record: its key, whether it may be left out (then it keeps its default), and
// how its value is read into the record.
template <class Record> struct Field {
    std::string_view key;
    bool optional;
    std::function<Result<void>(json const&, Record&)> read;
};

template <class Record, class Value>
Field<Record> field(
    std::string_view key, Value Record::*member, Result<Value> (*read)(json const&), bool optional = false)
{
    // The value is moved into the member only after it has been read, so a failing read leaves the
    // record's member as it was.
    return Field<Record> { key, optional, [member, read](json const& value, Record& record) -> Result<void> {
                              LUMETRA_TRY(read_value, read(value));
                              record.*member = std::move(*read_value);
                              return {};
                          } };
}

// A record is read from an object by key, or from an array by position; the checks run in the
// order the values come, and the missing fields are named in field order.
template <class Record>
Result<Record> read_record(json const& value, std::string_view record_name, std::span<Field<Record> const> fields)
{
    // Value-initialized, so an optional field that never arrives keeps its default, such as an
    // empty `modelIds`.
    Record record {};
    if (value.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        // nlohmann::json keeps an object's keys in sorted order, so for SetupInput "apiKey" is
        // checked before "tool", whatever order the page sent them in; keys that match no field
        // are skipped.
        for (auto const& [key, item] : value.items()) {
            for (std::size_t index = 0; index < fields.size(); ++index) {
                if (fields[index].key != key)
                    continue;
                LUMETRA_TRY_STEP(fields[index].read(item, record));
                seen[index] = true;
            }
        }
        // Only the first missing required field is named, in table order: with both "tool" and
        // "model" absent the text is "missing field `tool`".
        for (std::size_t index = 0; index < fields.size(); ++index) {
            if (!seen[index] && !fields[index].optional)
                return fail(fmt::format("missing field `{}`", fields[index].key));
        }
        return record;
    }
    if (value.is_array()) {
        std::size_t const length = value.size();
        // Positions follow the table: for SetupInput an array of 5 values leaves the optional
        // `modelIds` out and succeeds, while an array of 3 fails at "model" with "invalid length
        // 3, expected struct SetupInput with 6 elements".
        for (std::size_t index = 0; index < fields.size(); ++index) {
            if (index >= length) {
                if (fields[index].optional)
                    continue;
                return fail(fmt::format(
                    "invalid length {}, expected struct {} with {} elements", length, record_name, fields.size()));
            }
            LUMETRA_TRY_STEP(fields[index].read(value[index], record));
        }
        // Every field is read before this check, so in an array of 7 a bad value is reported ahead
        // of "invalid length 7, expected fewer elements in array".
        if (length > fields.size())
            return fail(fmt::format("invalid length {}, expected fewer elements in array", length));
        return record;
    }
    // A string, number or null ends here, e.g. "invalid type: null, expected struct SetupInput".
    return fail(invalid_type(value, fmt::format("struct {}", record_name)));
}

Result<std::vector<std::string>> read_text_list(json const& value)
{
    return read_sequence(value, &read_text);
}

Result<std::uint32_t> read_u32(json const& value)
{
    return read_unsigned<std::uint32_t>(value, "u32");
}

Result<std::uint64_t> read_u64(json const& value)
{
    return read_unsigned<std::uint64_t>(value, "u64");
}

Result<std::vector<RunningProcess>> read_process_list(json const& value)
{
    return read_sequence(value, &read_running_process);
}

template <class T> Result<T> read_value(json const& value)
{
    // Chosen at compile time; the last branch serves `std::vector<RunningProcess>`, the only other
    // type instantiated below.
    if constexpr (std::is_same_v<T, std::string>)
        return read_text(value);
    else if constexpr (std::is_same_v<T, bool>)
        return read_bool(value);
    else if constexpr (std::is_same_v<T, ReceivedSetupInput>)
        return read_setup_input(value);
    else if constexpr (std::is_same_v<T, McpConnectInput>)
        return read_mcp_connect_input(value);
    else
        return read_process_list(value);
}

} // namespace

Result<ReceivedSetupInput> read_setup_input(nlohmann::json const& value)
{
    // The order of this table is both the array position order and the order in which missing
    // fields are named.
    static Field<ReceivedSetupInput> const fields[] = {
        field("tool", &ReceivedSetupInput::tool, &read_text),
        field("endpoint", &ReceivedSetupInput::endpoint, &read_text),
        field("apiKey", &ReceivedSetupInput::api_key, &read_text),
        field("model", &ReceivedSetupInput::model, &read_text),
        field("requiresOpenaiAuth", &ReceivedSetupInput::requires_openai_auth, &read_bool),
        field("modelIds", &ReceivedSetupInput::model_ids, &read_text_list, true),
    };
    return read_record<ReceivedSetupInput>(value, "SetupInput", fields);
}

Result<McpConnectInput> read_mcp_connect_input(nlohmann::json const& value)
{
    static Field<McpConnectInput> const fields[] = {
        field("client", &McpConnectInput::client, &read_text),
        field("endpoint", &McpConnectInput::endpoint, &read_text),
        field("replaceExisting", &McpConnectInput::replace_existing, &read_bool),
    };
    return read_record<McpConnectInput>(value, "McpConnectInput", fields);
}

namespace {

// A program id the page sends back comes from a scan; any other is refused before it could be
// shown or matched as some other program.
Result<std::string> read_program(json const& value)
{
    LUMETRA_TRY(text, read_text(value));
    // The text is read first, so a non-string fails as "invalid type" before this check.
    if (!tools::is_known_program(*text))
        return fail(
            fmt::format("unknown variant `{}`, expected one of `claude`, `codex`, `opencode`, `chatgpt`", *text));
    return std::move(*text);
}

} // namespace

Result<RunningProcess> read_running_process(nlohmann::json const& value)
{
    // Array form: program, name, pid, startedAt, executable, isApp; none of them may be left out.
    static Field<RunningProcess> const fields[] = {
        field("program", &RunningProcess::program, &read_program),
        field("name", &RunningProcess::name, &read_text),
        field("pid", &RunningProcess::pid, &read_u32),
        field("startedAt", &RunningProcess::started_at, &read_u64),
        field("executable", &RunningProcess::executable, &read_text),
        field("isApp", &RunningProcess::is_app, &read_bool),
    };
    return read_record<RunningProcess>(value, "RunningProcess", fields);
}

template <class T> Result<T> read_argument(nlohmann::json const& args, std::string_view command, std::string_view key)
{
    // Every failure is prefixed with the key and the command, so the page sees which argument went
    // wrong.
    auto const argument_error = [&](std::string const& reason) {
        return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
    };
    json::const_iterator found;
    // The short-circuit keeps `find` off a non-object; a missing "locale" for apply_setup gives
    // "invalid args `locale` for command `apply_setup`: command apply_setup missing required key
    // locale".
    if (!args.is_object() || (found = args.find(key)) == args.end())
        return argument_error(fmt::format("command {} missing required key {}", command, key));
    auto value = read_value<T>(*found);
    if (!value)
        return argument_error(value.error());
    return value;
}

// Only these instantiations exist, because the template is defined in this file; asking
// `read_argument` for any other type fails at link time.
template Result<std::string> read_argument<std::string>(nlohmann::json const&, std::string_view, std::string_view);
template Result<bool> read_argument<bool>(nlohmann::json const&, std::string_view, std::string_view);
template Result<ReceivedSetupInput> read_argument<ReceivedSetupInput>(
    nlohmann::json const&, std::string_view, std::string_view);
template Result<McpConnectInput> read_argument<McpConnectInput>(
    nlohmann::json const&, std::string_view, std::string_view);
template Result<std::vector<RunningProcess>> read_argument<std::vector<RunningProcess>>(
    nlohmann::json const&, std::string_view, std::string_view);

} // namespace lumetra::app

#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Reads JSON like nlohmann's own parser (trailing bytes refused), with what the files we own need
// on top: an optional nesting limit, since copying and printing a value recurse and a hostile file
// must not overflow the stack; and keys the caller names may not repeat, where that parser would let
// the later one win. A byte-order mark is refused too, though that parser would pass over it.
namespace lumetra::strict_json {

// Whether `key` must appear only once in its object. `depth` counts the open arrays and objects
// (1 for a key of the top-level object); `container_key` is the key the object holding `key`
// stands under in its parent, empty at the top or inside an array.
using KeyOnce = std::function<bool(std::size_t depth, std::string_view container_key, std::string_view key)>;

struct Options {
    // Most arrays and objects open at once; none when empty.
    std::optional<std::size_t> max_depth;
    // Keys that may not repeat; every key may when empty.
    KeyOnce key_once;
};

enum class Failure {
    ByteOrderMark,
    TooDeep,
    RepeatedKey,
    Syntax,
};

// What stopped the reading; the caller words it. `detail` is the repeated key for `RepeatedKey`
// and the parser's message for `Syntax`.
struct Error {
    Failure failure;
    std::string detail;
};

std::expected<nlohmann::json, Error> read(std::string_view text, Options const& options);

// The checks of `read`, with its failures, keeping no value: for a text whose values are held in
// another form.
std::expected<void, Error> check(std::string_view text, Options const& options);

// Equality where the kind of a number counts, as it does in the file: 1 and 1.0 differ, while an
// integer equals the same integer whether it is held signed or unsigned. nlohmann's own == treats
// 1 and 1.0 as equal, and -1 as equal to the largest unsigned value.
[[nodiscard]] bool values_equal(nlohmann::json const& left, nlohmann::json const& right);

// Whether `value` is an object whose `key` holds exactly the string `text`.
[[nodiscard]] bool has_text_field(nlohmann::json const& value, std::string_view key, std::string_view text);

// Appends `text` as a JSON string, byte for byte as nlohmann prints it (`dump` without
// ensure_ascii): UTF-8 kept as it is, quote, backslash and control characters escaped. For texts of
// many megabytes, which would otherwise be copied into a value and printed into a growing buffer.
// Appends nothing and returns false when `text` is not UTF-8, where nlohmann would throw.
[[nodiscard]] bool append_quoted(std::string& out, std::string_view text);

// `value.dump(indent, ' ', false, strict)`, the same bytes, printed into room made once: dump grows
// its text step by step, copying it at each doubling and holding two copies meanwhile, which for a
// file of many megabytes is most of the cost of an apply. `read_size` is the length of the text the
// value was read from; room is made for twice that, since pretty printing a compact text adds
// indentation, and room that is never written takes no memory. Throws what dump throws.
[[nodiscard]] std::string print(nlohmann::json const& value, int indent, std::size_t read_size);

// Appends `value` as `dump(indent_step, ' ', false, strict)` prints it when the value stands
// `current_indent` spaces in (its nested lines indented from there, its first line not at all), the
// same bytes: for a printer that puts a document together from values it does not hold as one.
// Strings, integers, booleans, nulls, arrays and objects are printed here; other numbers by
// nlohmann's own printer. Returns false, having appended part of the value, where nlohmann would
// throw (a text that is not UTF-8).
[[nodiscard]] bool append_printed(
    std::string& out, nlohmann::json const& value, unsigned int indent_step, unsigned int current_indent);

// How many bytes append_quoted adds for `text`, so that a caller can make room once.
[[nodiscard]] std::size_t quoted_size(std::string_view text) noexcept;

} // namespace lumetra::strict_json

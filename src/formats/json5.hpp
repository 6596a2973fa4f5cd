#pragma once

#include "result.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace lumetra::json5 {

// Reads one JSON5 1.0 document (plain JSON included) into a JSON value.
//
// - A failure is "line:column: message"; lines and columns count from 1, columns in code points, and
//   a line ends at LF, CR, CR LF, U+2028 or U+2029.
// - A key given twice keeps the later value.
// - A number written without a fraction or an exponent stays an integer (unsigned when it is not
//   negative, signed otherwise); one too large for 64 bits becomes a floating-point value. 128000
//   and 128000.0 therefore read back as different kinds. "-0" is the floating-point negative zero.
// - NaN and Infinity are kept as floating-point values; JSON has no form for them, so the JSON writer
//   (`dump`) prints them as null, which is also what JavaScript's JSON.stringify does.
// - The input must be well-formed UTF-8. A \u escape of a lone surrogate becomes U+FFFD, so the
//   strings read are always well-formed UTF-8 and the JSON writer never refuses them.
// - Nesting deeper than `MAX_DEPTH` arrays and objects is refused rather than overflowing the stack.
[[nodiscard]] Result<nlohmann::json> parse(std::string_view text);

// The same reader, keeping the members of each object in the order of the text (a repeated key keeps
// the place of its first appearance and the value of its last).
[[nodiscard]] Result<nlohmann::ordered_json> parse_ordered(std::string_view text);

inline constexpr int MAX_DEPTH = 1000;

} // namespace lumetra::json5

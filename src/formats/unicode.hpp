#pragma once

#include <string>
#include <string_view>

namespace lumetra::unicode {

// True for the code points of the Unicode White_Space property: tab, line feed, vertical tab, form feed,
// carriage return, space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
[[nodiscard]] bool is_white_space(char32_t code_point) noexcept;

// Trimming looks at UTF-8 sequences, not bytes: a NO-BREAK SPACE is two bytes, an IDEOGRAPHIC SPACE three.
// A byte that does not start a well-formed sequence is never white space, so trimming stops at it and
// returns a view into the input unchanged from there on.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;
[[nodiscard]] std::string_view trim_start_white_space(std::string_view text) noexcept;
[[nodiscard]] std::string_view trim_end_white_space(std::string_view text) noexcept;

// Full Unicode lower-casing (one code point may become several, such as U+0130 to "i" and U+0307;
// a capital sigma at the end of a word becomes the final sigma). Ill-formed UTF-8 does not fail: each
// maximal ill-formed subsequence becomes one U+FFFD REPLACEMENT CHARACTER, the way lossy decoders do.
[[nodiscard]] std::string to_lower(std::string_view text);

// True when the text is well-formed UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

// The offset of the first byte that does not start a well-formed sequence, or npos when the whole
// text is well-formed UTF-8.
[[nodiscard]] std::size_t find_invalid_utf8(std::string_view text) noexcept;

// One code point decoded from the start of a text.
struct Decoded {
    char32_t code_point; // U+FFFD for an ill-formed sequence
    std::size_t length; // bytes consumed, at least 1 for a non-empty input
    bool valid;
};

// Decodes the code point at the start of a non-empty text. An ill-formed start consumes its maximal
// subpart: the longest prefix of a well-formed sequence (so "\xE2\x82" then "A" consumes two bytes), or
// one byte when no sequence starts there (a lone continuation byte, 0xC0, 0xC1, 0xF5 to 0xFF).
// Surrogates, overlong forms and values past U+10FFFF are ill-formed.
[[nodiscard]] Decoded decode_utf8(std::string_view text) noexcept;

// The lossy decoding of bytes that should be UTF-8 (a program's output, a path in a message, a URL's
// host): each maximal ill-formed subsequence becomes one U+FFFD, the way browsers and most lossy
// decoders show it; well-formed text comes back as it is.
[[nodiscard]] std::string to_valid_utf8(std::string_view text);

// Appends the UTF-8 form of a code point; a surrogate or a value above U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

} // namespace lumetra::unicode

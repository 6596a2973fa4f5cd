#include "formats/unicode.hpp"

#include <utf8proc.h>

#include <array>
#include <vector>

namespace lumetra::unicode {

// `text` must not be empty, since the lead byte is read without a check. "\xE2\x82\xAC" gives
// U+20AC with length 3; "\xE2\x82" gives an invalid result of length 2; "\xC3A" gives an invalid
// result of length 1, so the caller decodes 'A' next.
Decoded decode_utf8(std::string_view text) noexcept
{
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const lead = byte(0);
    if (lead < 0x80)
        return { lead, 1, true };

    // The second byte's range depends on the lead; that is what rules out overlong forms, surrogates and
    // values past U+10FFFF without decoding first.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t value = 0;
    // C0 and C1 could only start overlong two-byte forms, and F5 to FF would lead past U+10FFFF,
    // so every such lead byte falls to the final else.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        // After E0 the second byte must be at least A0 (no overlong forms); after ED at most 9F
        // (no surrogates D800 to DFFF).
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        // After F0 the second byte must be at least 90 (no overlong forms); after F4 at most 8F,
        // capping values at U+10FFFF.
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return { U'\uFFFD', 1, false };
    }

    for (std::size_t i = 1; i < length; ++i) {
        if (i >= text.size())
            return { U'\uFFFD', i, false };
        unsigned char const next = byte(i);
        unsigned char const min = i == 1 ? low : 0x80;
        unsigned char const max = i == 1 ? high : 0xBF;
        if (next < min || next > max)
            return { U'\uFFFD', i, false };
        // Six payload bits per continuation byte: for E2 82 AC, 0x02 becomes 0x82, then 0x82
        // shifted 6 bits is 0x2080, and adding 0x2C gives 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    return { value, length, true };
}

bool is_white_space(char32_t c) noexcept
{
    // The set includes the no-break spaces 0xA0 and 0x202F, so trimming removes them along with
    // ordinary spaces and line breaks.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_start_white_space(std::string_view text) noexcept
{
    while (!text.empty()) {
        auto const decoded = decode_utf8(text);
        // Trimming stops at the first invalid sequence, which is kept in the result.
        if (!decoded.valid || !is_white_space(decoded.code_point))
            break;
        text.remove_prefix(decoded.length);
    }
    return text;
}

std::string_view trim_end_white_space(std::string_view text) noexcept
{
    // Every white-space character takes at most three bytes and starts with a lead byte, which a
    // forward decoder always resynchronises on; matching the tail is therefore the same as decoding.
    while (!text.empty()) {
        std::size_t cut = 0;
        // The `cut == 0` condition stops at the shortest tail that matches. For "a" followed by E3
        // 80 80 (U+3000), the one-byte and two-byte tails start with 0x80 and fail, and the
        // three-byte tail decodes, leaving "a".
        for (std::size_t length = 1; length <= 3 && length <= text.size() && cut == 0; ++length) {
            auto const tail = text.substr(text.size() - length);
            auto const decoded = decode_utf8(tail);
            if (decoded.valid && decoded.length == length && is_white_space(decoded.code_point))
                cut = length;
        }
        if (cut == 0)
            break;
        text.remove_suffix(cut);
    }
    return text;
}

std::string_view trim_white_space(std::string_view text) noexcept
{
    return trim_end_white_space(trim_start_white_space(text));
}

bool is_valid_utf8(std::string_view text) noexcept
{
    return find_invalid_utf8(text) == std::string_view::npos;
}

// Returns the byte offset where the first invalid sequence starts, or npos; "a\xFF" gives 1.
std::size_t find_invalid_utf8(std::string_view text) noexcept
{
    std::size_t at = 0;
    while (at < text.size()) {
        // Most text here is ASCII; only the rest needs decoding.
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        auto const decoded = decode_utf8(text.substr(at));
        if (!decoded.valid)
            return at;
        at += decoded.length;
    }
    return std::string_view::npos;
}

void append_utf8(std::string& out, char32_t c)
{
    // Surrogates and values past U+10FFFF cannot be encoded as valid UTF-8, so they are written as
    // U+FFFD (EF BF BD).
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

namespace {

constexpr char32_t CAPITAL_SIGMA = 0x03A3;
constexpr char32_t SMALL_SIGMA = 0x03C3;
constexpr char32_t FINAL_SIGMA = 0x03C2;

bool is_cased(char32_t c)
{
    // Letters in the upper, lower or title case categories count as cased without consulting the
    // case mappings.
    auto const* property = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
    auto const category = property->category;
    if (category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL || category == UTF8PROC_CATEGORY_LT)
        return true;
    // Letters such as the circled capitals carry a case mapping without being in a letter category.
    auto const value = static_cast<utf8proc_int32_t>(c);
    return utf8proc_tolower(value) != value || utf8proc_toupper(value) != value;
}

bool is_case_ignorable(char32_t c)
{
    // These punctuation code points are treated as case-ignorable on top of the categories Mn, Me,
    // Cf, Lm and Sk checked below.
    static constexpr std::array<char32_t, 17> WORD_PUNCTUATION { 0x0027, 0x002E, 0x003A, 0x00B7, 0x0387, 0x055F, 0x05F4,
        0x2018, 0x2019, 0x2024, 0x2027, 0xFE13, 0xFE52, 0xFE55, 0xFF07, 0xFF0E, 0xFF1A };
    for (char32_t p : WORD_PUNCTUATION)
        if (p == c)
            return true;
    auto const category = utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->category;
    return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME || category == UTF8PROC_CATEGORY_CF
        || category == UTF8PROC_CATEGORY_LM || category == UTF8PROC_CATEGORY_SK;
}

// A capital sigma is final when a cased letter comes before it and none after it, skipping
// case-ignorable marks on both sides.
bool is_final_sigma(std::vector<char32_t> const& text, std::size_t at)
{
    bool cased_before = false;
    // `i-- > 0` visits at-1 down to 0 without wrapping the unsigned index; only the nearest
    // character that is not case-ignorable decides.
    for (std::size_t i = at; i-- > 0;) {
        if (is_case_ignorable(text[i]))
            continue;
        cased_before = is_cased(text[i]);
        break;
    }
    if (!cased_before)
        return false;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (is_case_ignorable(text[i]))
            continue;
        return !is_cased(text[i]);
    }
    // A cased letter before and nothing cased after means a word's end: in "ΟΔΟΣ" the last sigma
    // becomes ς, while "ΣΑ" has nothing before and gets σ.
    return true;
}

} // namespace

std::string to_valid_utf8(std::string_view text)
{
    // Most text is well-formed: one scan and one copy then, rather than appending it sequence by sequence.
    if (is_valid_utf8(text))
        return std::string(text);
    std::string out;
    // The 8 spare bytes give room for a few three-byte U+FFFD replacements before the string
    // grows.
    out.reserve(text.size() + 8);
    while (!text.empty()) {
        auto const decoded = decode_utf8(text);
        // Each failed decode becomes one U+FFFD covering the bytes it examined: "\xE2\x82A" gives
        // U+FFFD then "A".
        if (decoded.valid)
            out.append(text.substr(0, decoded.length));
        else
            out.append("\xEF\xBF\xBD");
        text.remove_prefix(decoded.length);
    }
    return out;
}

std::string to_lower(std::string_view text)
{
    std::string out;
    out.reserve(text.size());

    // Pure ASCII only needs A to Z shifted, with no decoding or table lookups.
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        for (char c : text)
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        return out;
    }

    std::vector<char32_t> code_points;
    code_points.reserve(text.size());
    while (!text.empty()) {
        auto const decoded = decode_utf8(text);
        // Invalid sequences arrive here as U+FFFD, so the lower-cased output is always valid
        // UTF-8.
        code_points.push_back(decoded.code_point);
        text.remove_prefix(decoded.length);
    }

    for (std::size_t i = 0; i < code_points.size(); ++i) {
        char32_t const c = code_points[i];
        if (c == 0x0130) {
            // The only unconditional lower-case mapping to more than one code point: keep the dot.
            out += "i\xCC\x87";
        } else if (c == CAPITAL_SIGMA) {
            // Sigma needs the whole decoded sequence, since final or medial form depends on the
            // letters on both sides.
            append_utf8(out, is_final_sigma(code_points, i) ? FINAL_SIGMA : SMALL_SIGMA);
        } else {
            append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
        }
    }
    return out;
}

} // namespace lumetra::unicode

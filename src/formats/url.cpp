/*
 * Parses URL strings into a Url and writes them back out, as a byte-driven state machine in the
 * manner of the basic URL parser. parse() removes leading and trailing controls and spaces, drops
 * tabs and newlines, and replaces ill-formed UTF-8. A Parser then walks the bytes from SchemeStart
 * and fills the scheme, credentials, host, port, path segments or opaque path, query and fragment
 * of one Url. Host text goes through parse_host_text, which picks an IPv6 literal, an opaque host,
 * or a domain that libidn2 turns into ASCII and that may then be read as an IPv4 address.
 * Url::href joins the parts again, and Url::set_path runs the same machine again from PathStart
 * over an existing Url. A failing state stores its message in the Parser, and run() turns it into
 * a failed Result.
 */
#include "formats/url.hpp"

#include "formats/unicode.hpp"

#include <fmt/format.h>
#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace lumetra::url {

namespace {

// Returned by the byte readers past either end of the input; bytes are read as unsigned char (0 to
// 255), so -1 never matches a real byte.
constexpr int END = -1;

bool is_ascii_alpha(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(int c)
{
    return c >= '0' && c <= '9';
}
bool is_ascii_hex(int c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Only A to Z change, so bytes of non-ASCII code points pass through untouched.
char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// Callers check is_ascii_hex first; a letter digit is folded to lower case, so 'B' gives 'b' - 'a'
// + 10 = 11.
int hex_value(int c)
{
    if (is_ascii_digit(c))
        return c - '0';
    return ascii_lower(static_cast<char>(c)) - 'a' + 10;
}

std::string ascii_lowercase(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

// Case folding is ASCII only, which is enough to match "%2E" against "%2e".
bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The percent-encode sets, from the smallest up; each holds the ones before it. Bytes of non-ASCII
// code points are always encoded, so a set only has to speak for ASCII.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Bytes below 0x20, DEL and every byte of a multi-byte UTF-8 sequence are encoded whatever the
// set, so each case lists only its printable ASCII additions. In Userinfo the range '[' to '^'
// covers '[', '\\', ']' and '^'.
bool needs_encoding(unsigned char c, EncodeSet set)
{
    if (c < 0x20 || c > 0x7E)
        return true;
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' || c == '`' || c == '{'
            || c == '}';
    case EncodeSet::Userinfo:
        return needs_encoding(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@'
            || (c >= '[' && c <= '^') || c == '|';
    }
    // Reached only for a value outside the enum; encoding is the fallback.
    return true;
}

// Upper-case hex, so a space becomes "%20" and the byte 0xC3 becomes "%C3".
void percent_encode(std::string& out, unsigned char c, EncodeSet set)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    if (!needs_encoding(c, set)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    out.push_back('%');
    out.push_back(DIGITS[c >> 4]);
    out.push_back(DIGITS[c & 0xF]);
}

// Each byte is encoded on its own, so U+00E9 (bytes C3 A9) becomes "%C3%A9".
void percent_encode(std::string& out, std::string_view text, EncodeSet set)
{
    for (char c : text)
        percent_encode(out, static_cast<unsigned char>(c), set);
}

// A '%' without two hex digits after it is copied as it is, so "%4" and "%zz" survive unchanged.
// The output can hold any byte, including NUL and bytes that are not UTF-8. It is never longer
// than the input, hence the reserve.
std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Opaque hosts are checked against this set alone; domains are checked against the wider set
// below.
bool is_forbidden_host_code_point(unsigned char c)
{
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

// The check runs after percent-decoding, so a '%' left over, for example from "%25", makes the
// domain invalid.
bool is_forbidden_domain_code_point(unsigned char c)
{
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// --- IPv4 ---

struct Ipv4Number {
    // Saturates at 2^40, above every limit parse_ipv4 accepts, so an overlong number still fails
    // there.
    std::uint64_t value;
    // False when the part is empty or holds a character that is not a digit of its radix.
    bool ok;
};

// Values above 2^32 are all equally out of range, so they saturate instead of overflowing.
Ipv4Number parse_ipv4_number(std::string_view input)
{
    // An empty part, as in "1..2", is not a number.
    if (input.empty())
        return { 0, false };
    unsigned radix = 10;
    // "0x" or "0X" selects hex and a leading '0' selects octal, so "0x7f" gives 127 and "010"
    // gives 8; a lone "0" stays decimal.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // Only "0x" or "0X" with no digits after it reaches this, and it counts as zero.
    if (input.empty())
        return { 0, true };
    std::uint64_t value = 0;
    for (char c : input) {
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex(c))
            digit = static_cast<unsigned>(hex_value(c));
        else if (radix == 10 && is_ascii_digit(c))
            digit = static_cast<unsigned>(c - '0');
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = static_cast<unsigned>(c - '0');
        else
            return { 0, false };
        // value never exceeds 2^40 and the radix is at most 16, so value * radix + digit stays far
        // below 2^64 before the cap applies.
        value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t { 1 } << 40);
    }
    return { value, true };
}

// Always returns at least one part: "" gives one empty part and "a..b." gives "a", "", "b", "".
// Callers rely on this when they call back().
std::vector<std::string_view> split_on_dots(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto const dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether a domain has to be parsed as IPv4. One trailing dot is ignored, so "1.2.3.4."
// counts, but a bare "" does not. An all-digit last label counts even when it is too large, so
// "example.99999999999" is then refused by parse_ipv4. Otherwise the label counts when it parses
// as a hex or octal number, as "0x1f" does and "foo" does not.
bool ends_in_a_number(std::string_view domain)
{
    auto parts = split_on_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    auto const last = parts.back();
    if (!last.empty() && std::ranges::all_of(last, [](char c) { return is_ascii_digit(c); }))
        return true;
    return parse_ipv4_number(last).ok;
}

Result<std::uint32_t> parse_ipv4(std::string_view input)
{
    // One trailing dot is dropped, so "1.2.3.4." reads as four parts.
    auto parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return fail(fmt::format("invalid IPv4 address \"{}\": more than four parts", input));
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto const number = parse_ipv4_number(part);
        if (!number.ok)
            return fail(fmt::format("invalid IPv4 address \"{}\": \"{}\" is not a number", input, part));
        numbers.push_back(number.value);
    }
    // Every part but the last names a single byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return fail(fmt::format("invalid IPv4 address \"{}\": a part is above 255", input));
    // The last part fills the bytes the earlier parts leave over: with n parts the limit is 2^(8 *
    // (5 - n)), so 2^32 for one part and 2^8 for four. n is 1 to 4 here, so the shift is at most
    // 32.
    std::uint64_t const limit = std::uint64_t { 1 } << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit)
        return fail(fmt::format("invalid IPv4 address \"{}\": the last part is too large", input));
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address)
{
    return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

// --- IPv6 ---

Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input)
{
    // Reads the text between the brackets into eight 16-bit pieces, each "::" taking one piece
    // slot that stays zero.
    auto const bad
        = [&](std::string_view why) { return fail(fmt::format("invalid IPv6 address \"{}\": {}", input, why)); };
    // Zero-filled, so the slots a "::" stands for need no writes.
    std::array<std::uint16_t, 8> address {};
    std::size_t piece = 0;
    // The index of the first piece written after the "::"; the explicit pieces from there on are
    // moved to the end of the address afterwards.
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    auto const at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : END; };

    // A leading "::" skips both colons. For "::1" this sets compress to 1, writes 1 into
    // address[1] and then moves it to address[7].
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':')
            return bad("it starts with a single ':'");
        pointer += 2;
        ++piece;
        compress = piece;
    }
    while (at(pointer) != END) {
        if (piece == 8)
            return bad("too many pieces");
        if (at(pointer) == ':') {
            if (compress)
                return bad("'::' appears twice");
            ++pointer;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits per piece; a fifth, as in "12345::", ends up as an unexpected
        // character.
        while (length < 4 && is_ascii_hex(at(pointer))) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(at(pointer)));
            ++pointer;
            ++length;
        }
        // A '.' after the digits means they begin an embedded IPv4 address, so the pointer steps
        // back and the same digits are read again in decimal.
        if (at(pointer) == '.') {
            if (length == 0)
                return bad("an embedded IPv4 address has no first number");
            pointer -= length;
            // The IPv4 part needs two pieces, so it must start at piece 6 or earlier.
            if (piece > 6)
                return bad("no room for an embedded IPv4 address");
            int numbers_seen = 0;
            while (at(pointer) != END) {
                std::optional<unsigned> ipv4_piece;
                // Every number after the first needs a '.' before it, and a fifth number is
                // refused.
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return bad("malformed embedded IPv4 address");
                }
                if (!is_ascii_digit(at(pointer)))
                    return bad("malformed embedded IPv4 address");
                while (is_ascii_digit(at(pointer))) {
                    unsigned const number = static_cast<unsigned>(at(pointer) - '0');
                    // A number may be "0" but cannot have a leading zero, so "01" is refused.
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return bad("a number of the embedded IPv4 address has a leading zero");
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255)
                        return bad("a number of the embedded IPv4 address is above 255");
                    ++pointer;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece;
            }
            if (numbers_seen != 4)
                return bad("the embedded IPv4 address is too short");
            // An embedded IPv4 address has to end the text, so the main loop stops here.
            break;
        }
        // The ':' after a piece is taken here, so a second ':' right after it is seen by the loop
        // as "::".
        if (at(pointer) == ':') {
            ++pointer;
            if (at(pointer) == END)
                return bad("it ends with a single ':'");
        } else if (at(pointer) != END) {
            return bad("unexpected character");
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        // Moves the pieces after "::" to the end, last one first. For "1::2", piece is 3 and
        // compress is 2, so address[2] swaps with address[7], giving 1:0:0:0:0:0:0:2.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return bad("too few pieces");
    }
    return address;
}

std::string serialize_ipv6(std::array<std::uint16_t, 8> const& address)
{
    // Compress the first longest run of two or more zero pieces.
    std::optional<std::size_t> compress;
    // Starting at 1 means only runs of two or more zero pieces compress; '>' keeps the first of
    // two equally long runs.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0)
            ++end;
        if (end - i > best) {
            best = end - i;
            compress = i;
        }
        i = end;
    }
    // For 1:0:0:2:0:0:0:3 the run at index 4 wins, giving "[1:0:0:2::3]"; all zeros except the
    // last piece gives "[::1]".
    std::string out = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0)
            continue;
        ignore_zero = false;
        if (compress && *compress == i) {
            // At index 0 both colons are written here; elsewhere the previous piece has already
            // written one.
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        // Lower-case hex without leading zeros.
        out += fmt::format("{:x}", address[i]);
        if (i != 7)
            out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// --- Domains ---

struct Idn2Deleter {
    // Frees buffers that libidn2 allocates for its outputs.
    void operator()(char* p) const { idn2_free(p); }
};

Result<std::string> idna_to_ascii(std::string const& domain)
{
    char* raw = nullptr;
    // The flags ask libidn2 to NFC-normalize the input and to use nontransitional processing.
    int const status = idn2_to_ascii_8z(domain.c_str(), &raw, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    // Taken into ownership before the status check, so the buffer is freed on both the success and
    // the failure path.
    std::unique_ptr<char, Idn2Deleter> const output(raw);
    if (status != IDN2_OK)
        return fail(fmt::format("invalid international domain name: {}", idn2_strerror(status)));
    return std::string(output.get());
}

// An ASCII label in its xn-- form is checked as a browser does: it must decode, and its Unicode form
// must be a valid label that encodes back to the same text.
bool is_valid_a_label(std::string const& label)
{
    // The label was lower-cased by the caller, so the round trip at the end compares lower-case
    // text.
    char* raw = nullptr;
    int const status = idn2_to_unicode_8z8z(label.c_str(), &raw, 0);
    std::unique_ptr<char, Idn2Deleter> const unicode_form(raw);
    if (status != IDN2_OK || unicode_form == nullptr)
        return false;
    std::string const decoded(unicode_form.get());
    if (decoded.empty() || unicode::is_valid_utf8(decoded) == false)
        return false;
    bool const has_non_ascii
        = std::ranges::any_of(decoded, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    // An xn-- label that decodes to pure ASCII is refused.
    if (!has_non_ascii)
        return false;
    auto const again = idna_to_ascii(decoded);
    return again && *again == label;
}

Result<std::string> domain_to_ascii(std::string const& domain)
{
    // Bytes at or above 0x80 can only come from non-ASCII code points, since the text is
    // well-formed UTF-8 by now.
    bool const ascii = std::ranges::all_of(domain, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string result;
    if (ascii) {
        // For ASCII without xn-- labels IDNA comes down to lower-casing, and going through it would
        // add DNS length limits that URLs do not have.
        result = ascii_lowercase(domain);
        for (auto label : split_on_dots(result)) {
            // The prefix is matched after lower-casing, so "XN--" labels are checked as well.
            if (label.starts_with("xn--") && !is_valid_a_label(std::string(label)))
                return fail(
                    fmt::format("invalid host \"{}\": \"{}\" is not a valid international label", domain, label));
        }
    } else {
        auto converted = idna_to_ascii(domain);
        if (!converted)
            return fail(fmt::format("invalid host \"{}\": {}", domain, converted.error()));
        result = std::move(*converted);
    }
    // Both paths end here, so an empty host is refused whether or not it went through IDNA.
    if (result.empty())
        return fail(fmt::format("invalid host \"{}\": it is empty", domain));
    for (char c : result)
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return fail(fmt::format("invalid host \"{}\": it holds a forbidden character", domain));
    return result;
}

// Used for hosts of non-special schemes: nothing is decoded and a '%' stays as it is, so
// "ex%41mple" is kept unchanged; only controls and non-ASCII bytes are encoded.
Result<std::string> parse_opaque_host(std::string_view input)
{
    for (char c : input)
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
            return fail(fmt::format("invalid host \"{}\": it holds a forbidden character", input));
    std::string out;
    percent_encode(out, input, EncodeSet::C0Control);
    return out;
}

Result<std::string> parse_host_text(std::string_view input, bool is_opaque)
{
    // Bracketed text is always an IPv6 literal, for special and opaque hosts alike; it comes back
    // in its compressed, bracketed form.
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2)
            return fail(fmt::format("invalid host \"{}\": the IPv6 address is not closed", input));
        LUMETRA_TRY(address, parse_ipv6(input.substr(1, input.size() - 2)));
        return serialize_ipv6(*address);
    }
    if (is_opaque)
        return parse_opaque_host(input);
    // Decoding may produce bytes that are not UTF-8; they become U+FFFD, which IDNA then refuses.
    std::string const domain = unicode::to_valid_utf8(percent_decode(input));
    auto ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain)
        return ascii_domain;
    if (ends_in_a_number(*ascii_domain)) {
        LUMETRA_TRY(address, parse_ipv4(*ascii_domain));
        return serialize_ipv4(*address);
    }
    return ascii_domain;
}

// --- Windows drive letters, kept in file URLs on every platform ---

bool is_windows_drive_letter(std::string_view text)
{
    // Accepts "C:" and the older "C|".
    return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text)
{
    // Only the ':' form, which is what the Path state stores.
    return text.size() == 2 && is_ascii_alpha(text[0]) && text[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view text)
{
    // A drive letter counts only when it ends the text or is followed by a slash, backslash, '?'
    // or '#', so "C:x" does not.
    if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2)))
        return false;
    if (text.size() == 2)
        return true;
    char const third = text[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool is_single_dot(std::string_view s)
{
    // Path bytes are matched after encoding, and '%' is not in the Path set, so "%2e" and "%2E"
    // reach this comparison as typed.
    return s == "." || equals_ignoring_case(s, "%2e");
}

bool is_double_dot(std::string_view s)
{
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.")
        || equals_ignoring_case(s, "%2e%2e");
}

bool is_special_scheme(std::string_view scheme)
{
    // Special schemes get backslashes as slashes, domain hosts and the SpecialQuery encoding.
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp"
        || scheme == "file";
}

} // namespace

// file and every non-special scheme have no default port.
std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool Url::is_special() const
{
    return is_special_scheme(m_scheme);
}

std::string Url::path() const
{
    // An opaque path is kept as one string and returned as it is.
    if (m_opaque_path)
        return *m_opaque_path;
    std::string out;
    // Each segment gets a leading '/', so segments "a" and "" give "/a/", and no segments gives
    // "".
    for (auto const& segment : m_segments) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

std::string Url::href() const
{
    std::string out = m_scheme;
    out.push_back(':');
    if (m_host) {
        out += "//";
        // The password and its ':' are left out when the password is empty.
        if (has_credentials()) {
            out += m_username;
            if (!m_password.empty()) {
                out.push_back(':');
                out += m_password;
            }
            out.push_back('@');
        }
        out += *m_host;
        // The parser never stores a scheme's default port, so a port shows only when it differs
        // from it.
        if (m_port)
            out += fmt::format(":{}", *m_port);
    } else if (!m_opaque_path && m_segments.size() > 1 && m_segments.front().empty()) {
        // Without this a path starting with "//" would read back as a host.
        out += "/.";
    }
    out += path();
    if (m_query) {
        out.push_back('?');
        out += *m_query;
    }
    if (m_fragment) {
        out.push_back('#');
        out += *m_fragment;
    }
    return out;
}

// The state machine of the basic URL parser. It walks the bytes of well-formed UTF-8: every byte of a
// non-ASCII code point is percent-encoded in every component, so bytes and code points give the same result.
class Parser {
public:
    // run_states has one case per state; a state that has to look at the current byte again
    // decrements m_pointer, and the loop's increment brings it back.
    enum class State {
        SchemeStart,
        Scheme,
        NoScheme,
        SpecialRelativeOrAuthority,
        PathOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };

    // base may be null and is only read while the states run; its fields are copied into the Url.
    Parser(std::string input, Url const* base)
        : m_input(std::move(input))
        , m_base(base)
    {
    }

    Result<Url> run()
    {
        // Parsing always starts at SchemeStart without a path override; on failure m_error holds
        // the message of the state that stopped.
        if (!run_states(State::SchemeStart, false))
            return fail(m_error);
        return std::move(m_url);
    }

    // Re-parses only the path of an existing URL.
    static void replace_path(Url& url, std::string_view path)
    {
        // Tabs and newlines go, but leading and trailing spaces stay and are encoded later as
        // "%20".
        Parser parser(remove_tabs_and_newlines(path), nullptr);
        parser.m_url = std::move(url);
        // Scheme, host, port, query and fragment are kept; only the segments are built again.
        parser.m_url.m_segments.clear();
        // With the override, '?' and '#' are path bytes encoded as "%3F" and "%23". The states
        // reached from PathStart never call failure, so the result is not checked.
        parser.run_states(State::PathStart, true);
        url = std::move(parser.m_url);
    }

    static std::string strip_input(std::string_view input)
    {
        // Leading and trailing C0 controls and spaces go, and tabs and newlines anywhere.
        while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
            input.remove_prefix(1);
        while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
            input.remove_suffix(1);
        return remove_tabs_and_newlines(input);
    }

private:
    // Owns the cleaned text; every state reads through at(), remaining() and from_pointer().
    std::string m_input;
    Url const* m_base;
    Url m_url;
    std::string m_error;
    // Signed so that the Scheme state can set it to -1 and the loop's increment restarts reading
    // at byte 0.
    std::ptrdiff_t m_pointer = 0;

    // Tabs, line feeds and carriage returns are dropped anywhere, so "ht\ttp" reads as "http".
    static std::string remove_tabs_and_newlines(std::string_view input)
    {
        std::string out;
        out.reserve(input.size());
        for (char c : input)
            if (c != '\t' && c != '\n' && c != '\r')
                out.push_back(c);
        // What is not UTF-8 becomes U+FFFD, as a browser decodes the text before its URL parser runs.
        return unicode::to_valid_utf8(out);
    }

    int at(std::ptrdiff_t i) const
    {
        // Negative and past-the-end indices both give END, so states may peek at any index.
        return i >= 0 && static_cast<std::size_t>(i) < m_input.size() ? static_cast<unsigned char>(m_input[i]) : END;
    }

    std::string_view remaining() const
    {
        // The bytes after the current one; empty when that byte is the last or the pointer is at
        // the end.
        auto const from = static_cast<std::size_t>(m_pointer + 1);
        return from < m_input.size() ? std::string_view(m_input).substr(from) : std::string_view();
    }

    std::string_view from_pointer() const
    {
        // Includes the current byte, for the drive-letter checks of file references.
        auto const from = static_cast<std::size_t>(m_pointer);
        return from < m_input.size() ? std::string_view(m_input).substr(from) : std::string_view();
    }

    bool failure(std::string message)
    {
        // Returns false so that a state can leave run_states with `return failure(...)`.
        m_error = std::move(message);
        return false;
    }

    // A relative reference keeps the base URL's credentials, host and port.
    void take_authority_from_base()
    {
        // The path, query and fragment are chosen by the calling state.
        m_url.m_username = m_base->m_username;
        m_url.m_password = m_base->m_password;
        m_url.m_host = m_base->m_host;
        m_url.m_port = m_base->m_port;
    }

    void shorten_path()
    {
        auto& path = m_url.m_segments;
        if (m_url.m_scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path.front()))
            return;
        if (!path.empty())
            path.pop_back();
    }

    // The "//" before a special URL's authority: both slashes are taken and the slashes that may
    // follow are skipped; anything else is read again in `otherwise`.
    State after_two_slashes(int c, State otherwise)
    {
        // Only forward slashes count here; backslashes are skipped by
        // SpecialAuthorityIgnoreSlashes. The increment takes the second '/', and the loop's own
        // increment moves past it.
        if (c == '/' && remaining().starts_with('/')) {
            ++m_pointer;
            return State::SpecialAuthorityIgnoreSlashes;
        }
        --m_pointer;
        return otherwise;
    }

    // A "?" starts the query and a "#" the fragment, each empty so far; false for any other `c`.
    bool start_query_or_fragment(int c, State& state)
    {
        // END is not handled here, so callers test it on their own.
        if (c == '?') {
            m_url.m_query = std::string();
            state = State::Query;
        } else if (c == '#') {
            m_url.m_fragment = std::string();
            state = State::Fragment;
        } else {
            return false;
        }
        return true;
    }

    // The buffer becomes the host and is emptied; false, with the reason kept, when it is no host.
    bool take_host(std::string& buffer)
    {
        // Hosts of non-special schemes are parsed as opaque hosts.
        auto host = parse_host_text(buffer, !m_url.is_special());
        if (!host)
            return failure(host.error());
        m_url.m_host = std::move(*host);
        buffer.clear();
        return true;
    }

    // Handles one byte per iteration. When the pointer reaches the end, c is END, and a state that
    // steps back at END passes END on to its next state, so several states may see it in turn.
    // buffer collects whatever the current state is building: scheme, userinfo, host, port, path
    // segment or query.
    bool run_states(State state, bool path_override)
    {
        std::string buffer;
        bool at_sign_seen = false;
        bool inside_brackets = false;
        bool password_token_seen = false;
        Url& url = m_url;
        Url const* base = m_base;

        for (m_pointer = 0;; ++m_pointer) {
            int const c = at(m_pointer);
            switch (state) {
            case State::SchemeStart:
                if (is_ascii_alpha(c)) {
                    // Schemes are stored in lower case, so "HTTP:" matches "http".
                    buffer.push_back(ascii_lower(static_cast<char>(c)));
                    state = State::Scheme;
                } else {
                    state = State::NoScheme;
                    --m_pointer;
                }
                break;

            case State::Scheme:
                if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer.push_back(ascii_lower(static_cast<char>(c)));
                } else if (c == ':') {
                    url.m_scheme = std::move(buffer);
                    buffer.clear();
                    if (url.m_scheme == "file") {
                        state = State::File;
                    } else if (url.is_special() && base && base->m_scheme == url.m_scheme) {
                        state = State::SpecialRelativeOrAuthority;
                    } else if (url.is_special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining().starts_with('/')) {
                        state = State::PathOrAuthority;
                        ++m_pointer;
                    } else {
                        // Anything else after the colon is an opaque path, as in "mailto:a".
                        url.m_opaque_path = std::string();
                        state = State::OpaquePath;
                    }
                } else {
                    // No ':' came, or a byte that cannot be in a scheme did, so the whole input is
                    // read again as a reference without a scheme: "foo/bar" against a base
                    // restarts at 'f'.
                    buffer.clear();
                    state = State::NoScheme;
                    m_pointer = -1;
                }
                break;

            case State::NoScheme:
                // A base with an opaque path only takes a fragment: "#x" against "mailto:a" gives
                // "mailto:a#x".
                if (base == nullptr || (base->m_opaque_path && c != '#'))
                    return failure("not an absolute URL: no scheme");
                if (base->m_opaque_path && c == '#') {
                    url.m_scheme = base->m_scheme;
                    url.m_opaque_path = base->m_opaque_path;
                    url.m_query = base->m_query;
                    url.m_fragment = std::string();
                    state = State::Fragment;
                } else if (base->m_scheme != "file") {
                    state = State::Relative;
                    --m_pointer;
                } else {
                    state = State::File;
                    --m_pointer;
                }
                break;

            case State::SpecialRelativeOrAuthority:
                state = after_two_slashes(c, State::Relative);
                break;

            case State::PathOrAuthority:
                // A second slash means an authority follows; otherwise the current byte starts the
                // path.
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --m_pointer;
                }
                break;

            case State::Relative:
                url.m_scheme = base->m_scheme;
                if (c == '/' || (url.is_special() && c == '\\')) {
                    state = State::RelativeSlash;
                } else {
                    take_authority_from_base();
                    url.m_segments = base->m_segments;
                    url.m_query = base->m_query;
                    if (!start_query_or_fragment(c, state) && c != END) {
                        url.m_query.reset();
                        shorten_path();
                        state = State::Path;
                        --m_pointer;
                    }
                }
                break;

            case State::RelativeSlash:
                if (url.is_special() && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    take_authority_from_base();
                    state = State::Path;
                    --m_pointer;
                }
                break;

            case State::SpecialAuthoritySlashes:
                state = after_two_slashes(c, State::SpecialAuthorityIgnoreSlashes);
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --m_pointer;
                }
                break;

            case State::Authority:
                if (c == '@') {
                    if (at_sign_seen)
                        buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char b : buffer) {
                        // Only the first ':' splits username from password; password_token_seen
                        // persists across later '@' signs, so any later ':' is encoded as "%3A" in
                        // the password.
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode(password_token_seen ? url.m_password : url.m_username,
                            static_cast<unsigned char>(b), EncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (c == END || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
                    if (at_sign_seen && buffer.empty())
                        return failure("invalid URL: credentials without a host");
                    // buffer holds the bytes after the last '@'; stepping back one further than
                    // its size lets the loop's increment land on its first byte, so the Host state
                    // reads "host:port" again.
                    m_pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::Host:
                // Colons inside brackets belong to an IPv6 literal, so "[::1]:8080" splits at the
                // last ':'.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty())
                        return failure("invalid URL: no host before the port");
                    if (!take_host(buffer))
                        return false;
                    state = State::Port;
                } else if (c == END || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
                    --m_pointer;
                    if (url.is_special() && buffer.empty())
                        return failure("invalid URL: no host");
                    if (!take_host(buffer))
                        return false;
                    state = State::PathStart;
                } else {
                    if (c == '[')
                        inside_brackets = true;
                    if (c == ']')
                        inside_brackets = false;
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::Port:
                if (is_ascii_digit(c)) {
                    buffer.push_back(static_cast<char>(c));
                } else if (c == END || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char d : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            // The range is checked at every digit, so a long run of digits cannot
                            // overflow.
                            if (port > 65535)
                                return failure(fmt::format("invalid port \"{}\": out of range", buffer));
                        }
                        if (default_port(url.m_scheme) == port)
                            url.m_port.reset();
                        else
                            url.m_port = static_cast<std::uint16_t>(port);
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --m_pointer;
                } else {
                    return failure(fmt::format("invalid port: unexpected character '{}'", static_cast<char>(c)));
                }
                break;

            case State::File:
                url.m_scheme = "file";
                // File URLs always have a host, possibly empty.
                url.m_host = std::string();
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base && base->m_scheme == "file") {
                    url.m_host = base->m_host;
                    url.m_segments = base->m_segments;
                    url.m_query = base->m_query;
                    if (!start_query_or_fragment(c, state) && c != END) {
                        url.m_query.reset();
                        if (!starts_with_windows_drive_letter(from_pointer()))
                            shorten_path();
                        else
                            url.m_segments.clear();
                        state = State::Path;
                        --m_pointer;
                    }
                } else {
                    state = State::Path;
                    --m_pointer;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    if (base && base->m_scheme == "file") {
                        url.m_host = base->m_host;
                        if (!starts_with_windows_drive_letter(from_pointer()) && !base->m_segments.empty()
                            && is_normalized_windows_drive_letter(base->m_segments.front()))
                            url.m_segments.push_back(base->m_segments.front());
                    }
                    state = State::Path;
                    --m_pointer;
                }
                break;

            case State::FileHost:
                if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --m_pointer;
                    if (is_windows_drive_letter(buffer)) {
                        // The drive letter stays in the buffer and becomes the first path segment.
                        state = State::Path;
                    } else if (buffer.empty()) {
                        url.m_host = std::string();
                        state = State::PathStart;
                    } else {
                        auto host = parse_host_text(buffer, false);
                        if (!host)
                            return failure(host.error());
                        if (*host == "localhost")
                            host->clear();
                        url.m_host = std::move(*host);
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::PathStart:
                // Special paths consume a leading '/' or '\\' and always go to Path, even at END.
                if (url.is_special()) {
                    state = State::Path;
                    if (c != '/' && c != '\\')
                        --m_pointer;
                } else if (!path_override && start_query_or_fragment(c, state)) {
                    // The query or the fragment follows an empty path.
                } else if (c != END) {
                    state = State::Path;
                    if (c != '/')
                        --m_pointer;
                } else if (path_override && !url.m_host) {
                    // Only when the override leaves a URL without a host; the single empty segment
                    // serializes as the path "/".
                    url.m_segments.emplace_back();
                }
                break;

            case State::Path: {
                bool const slash = c == '/' || (url.is_special() && c == '\\');
                if (c == END || slash || (!path_override && (c == '?' || c == '#'))) {
                    // ".." drops a segment and, unless a slash follows, leaves an empty one, so
                    // "/a/b/.." gives "/a/"; a final "." gives "/a/" from "/a/." in the same way.
                    if (is_double_dot(buffer)) {
                        shorten_path();
                        if (!slash)
                            url.m_segments.emplace_back();
                    } else if (is_single_dot(buffer) && !slash) {
                        url.m_segments.emplace_back();
                    } else if (!is_single_dot(buffer)) {
                        // Only the first segment of a file path can be a drive letter, and "C|" is
                        // stored as "C:".
                        if (url.m_scheme == "file" && url.m_segments.empty() && is_windows_drive_letter(buffer))
                            buffer[1] = ':';
                        url.m_segments.push_back(std::move(buffer));
                    }
                    buffer.clear();
                    start_query_or_fragment(c, state);
                } else {
                    // Encoding happens as bytes arrive, so the dot checks above see "%2e" exactly
                    // as typed.
                    percent_encode(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
                }
                break;
            }

            case State::OpaquePath:
                if (!start_query_or_fragment(c, state) && c != END)
                    percent_encode(*url.m_opaque_path, static_cast<unsigned char>(c), EncodeSet::C0Control);
                break;

            case State::Query:
                if (c == '#' || c == END) {
                    // The query is encoded only once its end is known; special schemes also encode
                    // '\'', so "a b'" becomes "a%20b%27".
                    percent_encode(*url.m_query, buffer, url.is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
                    buffer.clear();
                    if (c == '#') {
                        url.m_fragment = std::string();
                        state = State::Fragment;
                    }
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::Fragment:
                if (c != END)
                    percent_encode(*url.m_fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
                break;
            }

            // The loop stops after END has been handled at the input's size; stepping back at END
            // lowers the pointer and keeps it going.
            if (m_pointer >= static_cast<std::ptrdiff_t>(m_input.size()))
                break;
        }
        return true;
    }
};

void Url::set_path(std::string_view path)
{
    // Opaque paths have no segments, so such URLs are left unchanged.
    if (m_opaque_path)
        return;
    Parser::replace_path(*this, path);
}

Result<Url> parse(std::string_view input)
{
    // Without a base any reference that lacks a scheme fails in the NoScheme state.
    return Parser(Parser::strip_input(input), nullptr).run();
}

Result<Url> parse(std::string_view input, Url const& base)
{
    return Parser(Parser::strip_input(input), &base).run();
}

Result<std::string> parse_host(std::string_view input)
{
    if (input.empty())
        return fail("invalid host: it is empty");
    // Parsed as a special host: brackets give IPv6, other text is decoded and goes through IDNA
    // and the IPv4 check.
    return parse_host_text(unicode::to_valid_utf8(input), false);
}

} // namespace lumetra::url

#include "formats/unicode.hpp"

#include <gmock/gmock.h>

#include <string>
#include <string_view>

using namespace lumetra;

namespace {

struct TextCase {
    std::string_view input;
    std::string_view expected;
};

std::ostream& operator<<(std::ostream& out, TextCase const& c)
{
    return out << testing::PrintToString(std::string(c.input));
}

class TrimWhiteSpace : public testing::TestWithParam<TextCase> { };

TEST_P(TrimWhiteSpace, RemovesWhiteSpaceAtBothEnds)
{
    auto const& [input, expected] = GetParam();
    EXPECT_EQ(unicode::trim_white_space(input), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrimWhiteSpace,
    testing::Values(TextCase { "", "" }, TextCase { " \t\n\v\f\r", "" }, TextCase { "  b  ", "b" },
        TextCase { "\xC2\x85gpt\xC2\xA0", "gpt" }, // NEXT LINE, NO-BREAK SPACE
        TextCase { "\xE1\x9A\x80x\xE2\x80\x80\xE2\x80\x8A", "x" }, // OGHAM SPACE MARK, EN QUAD, HAIR SPACE
        TextCase { "\xE2\x80\xA8\xE2\x80\xA9x\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80", "x" },
        TextCase { "a b\xE3\x80\x80"
                   "c",
            "a b\xE3\x80\x80"
            "c" }, // inner white space stays
        // Not White_Space: ZERO WIDTH SPACE, BYTE ORDER MARK, MONGOLIAN VOWEL SEPARATOR, the other C0 separators.
        TextCase { "\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF" },
        TextCase { "\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex" }, TextCase { "\x1Fx\x1C", "\x1Fx\x1C" },
        // An ill-formed byte is not white space: trimming stops at it and keeps it.
        TextCase { " \xFF ", "\xFF" }, TextCase { "\x80\xC2\xA0", "\x80" }, TextCase { "\xC2 ", "\xC2" },
        // A truncated IDEOGRAPHIC SPACE is not one.
        TextCase { "x\xE3\x80", "x\xE3\x80" }, TextCase { "\xE3\x80x", "\xE3\x80x" }));

TEST(TrimWhiteSpace, OneSidedVariantsKeepTheOtherEnd)
{
    EXPECT_EQ(unicode::trim_start_white_space("\xC2\xA0 a \xC2\xA0"), "a \xC2\xA0");
    EXPECT_EQ(unicode::trim_end_white_space("\xC2\xA0 a \xC2\xA0"), "\xC2\xA0 a");
}

TEST(IsWhiteSpace, MatchesTheWhiteSpacePropertyExactly)
{
    std::u32string listed = U"\t\n\v\f\r \u0085\u00A0\u1680\u2028\u2029\u202F\u205F\u3000";
    for (char32_t c = 0x2000; c <= 0x200A; ++c)
        listed.push_back(c);
    int count = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        bool const expected = listed.find(c) != std::u32string::npos;
        EXPECT_EQ(unicode::is_white_space(c), expected) << std::hex << static_cast<unsigned>(c);
        count += unicode::is_white_space(c) ? 1 : 0;
    }
    EXPECT_EQ(count, 25);
}

class ToLower : public testing::TestWithParam<TextCase> { };

TEST_P(ToLower, LowerCasesByUnicodeRules)
{
    auto const& [input, expected] = GetParam();
    EXPECT_EQ(unicode::to_lower(input), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ToLower,
    testing::Values(TextCase { "", "" }, TextCase { "Connection Refused", "connection refused" },
        TextCase { "C:/Program Files/NODE.EXE", "c:/program files/node.exe" },
        TextCase { "ÄÖÜ STRASSE", "äöü strasse" }, TextCase { "ẞ", "ß" }, // capital sharp s
        TextCase { "ΑΒΓ", "αβγ" }, TextCase { "ДОМ", "дом" }, TextCase { "Ⅻ", "ⅻ" }, // roman numeral
        TextCase { "ＡＢＣ", "ａｂｃ" }, // full width
        TextCase { "𐐀", "𐐨" }, // Deseret, outside the BMP
        TextCase { "İ", "i\xCC\x87" }, // keeps the dot as a combining mark
        TextCase { "ΟΔΟΣ", "οδος" }, TextCase { "ΟΔΟΣ ΚΑΙ", "οδος και" }, TextCase { "Σ", "σ" },
        TextCase { "ΑΣΑ", "ασα" }, TextCase { "ΑΣ.", "ας." }, TextCase { "한국어 ABC", "한국어 abc" }));

TEST_P(ToLower, KeepsWellFormedOutput)
{
    EXPECT_TRUE(unicode::is_valid_utf8(unicode::to_lower(GetParam().input)));
}

class ToLowerIllFormed : public testing::TestWithParam<TextCase> { };

// Ill-formed input never fails and never leaks broken bytes: each maximal ill-formed subsequence
// becomes one U+FFFD and the rest is lower-cased as usual.
TEST_P(ToLowerIllFormed, ReplacesEachMaximalSubpartWithOneReplacementCharacter)
{
    auto const& [input, expected] = GetParam();
    auto const lowered = unicode::to_lower(input);
    EXPECT_EQ(lowered, expected);
    EXPECT_TRUE(unicode::is_valid_utf8(lowered));
    EXPECT_FALSE(unicode::is_valid_utf8(input));
}

INSTANTIATE_TEST_SUITE_P(Cases, ToLowerIllFormed,
    testing::Values(TextCase { "A\xFF"
                               "B",
                        "a\xEF\xBF\xBD"
                        "b" },
        TextCase { "\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD" },
        TextCase { "\xE2\x82", "\xEF\xBF\xBD" }, // truncated three-byte form: one subpart
        TextCase { "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD" }, // overlong
        TextCase { "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" }, // surrogate
        TextCase { "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" }, // past U+10FFFF
        TextCase { "\xF0\x9F\x98Ä",
            "\xEF\xBF\xBD"
            "ä" }));

TEST(AppendUtf8, ReplacesValuesThatAreNotScalarValues)
{
    std::string out;
    unicode::append_utf8(out, 0xD800);
    unicode::append_utf8(out, 0x110000);
    unicode::append_utf8(out, 0x1F600);
    EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

struct InvalidCase {
    std::string_view input;
    std::size_t expected;
};

class FindInvalidUtf8 : public testing::TestWithParam<InvalidCase> { };

TEST_P(FindInvalidUtf8, GivesTheStartOfTheFirstIllFormedSequence)
{
    EXPECT_EQ(unicode::find_invalid_utf8(GetParam().input), GetParam().expected);
    EXPECT_EQ(unicode::is_valid_utf8(GetParam().input), GetParam().expected == std::string_view::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, FindInvalidUtf8,
    testing::Values(InvalidCase { "", std::string_view::npos }, InvalidCase { "plain", std::string_view::npos },
        InvalidCase { "a\xC3\xA4\xF0\x9F\x98\x80", std::string_view::npos },
        InvalidCase { "ab\xC3", 2 }, // truncated at the end
        InvalidCase { "\xC3\xA4\xC0\xAF", 2 }, // overlong after a good sequence
        InvalidCase { "x\xED\xA0\x80", 1 }, // surrogate
        InvalidCase { "\xF4\x90\x80\x80", 0 }, // past U+10FFFF
        InvalidCase { "abc\x80", 3 })); // continuation byte alone

struct DecodeCase {
    std::string_view name;
    std::string_view input;
    char32_t code_point;
    std::size_t length;
    bool valid;
};

class DecodeUtf8 : public testing::TestWithParam<DecodeCase> { };

// An ill-formed start gives U+FFFD and consumes its maximal subpart, so a decoder that steps by the
// length never swallows a byte that could start the next sequence.
TEST_P(DecodeUtf8, DecodesTheFirstCodePointOrItsMaximalSubpart)
{
    auto const& c = GetParam();
    auto const decoded = unicode::decode_utf8(c.input);
    EXPECT_EQ(decoded.code_point, c.code_point);
    EXPECT_EQ(decoded.length, c.length);
    EXPECT_EQ(decoded.valid, c.valid);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeUtf8,
    testing::Values(DecodeCase { "ascii", "Az", U'A', 1, true },
        DecodeCase { "nul", std::string_view("\0", 1), 0, 1, true },
        DecodeCase { "two_bytes", "\xC3\xA4!", U'\u00E4', 2, true },
        DecodeCase { "lowest_two_bytes", "\xC2\x80", 0x80, 2, true },
        DecodeCase { "three_bytes", "\xED\x9F\xBF", 0xD7FF, 3, true },
        DecodeCase { "after_surrogates", "\xEE\x80\x80", 0xE000, 3, true },
        DecodeCase { "four_bytes", "\xF0\x9F\x98\x80", 0x1F600, 4, true },
        DecodeCase { "highest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true },
        DecodeCase { "overlong_two", "\xC0\xAF", 0xFFFD, 1, false },
        DecodeCase { "overlong_three", "\xE0\x80\xAF", 0xFFFD, 1, false },
        DecodeCase { "overlong_four", "\xF0\x8F\xBF\xBF", 0xFFFD, 1, false },
        DecodeCase { "surrogate", "\xED\xA0\x80", 0xFFFD, 1, false },
        DecodeCase { "last_surrogate", "\xED\xBF\xBF", 0xFFFD, 1, false },
        DecodeCase { "past_highest", "\xF4\x90\x80\x80", 0xFFFD, 1, false },
        DecodeCase { "lead_past_f4", "\xF5\x80\x80\x80", 0xFFFD, 1, false },
        DecodeCase { "lone_continuation",
            "\x80"
            "A",
            0xFFFD, 1, false },
        DecodeCase { "byte_ff", "\xFF", 0xFFFD, 1, false },
        DecodeCase { "truncated_two_at_end", "\xC3", 0xFFFD, 1, false },
        DecodeCase { "truncated_three",
            "\xE2\x82"
            "A",
            0xFFFD, 2, false },
        DecodeCase { "truncated_four", "\xF0\x9F\x98", 0xFFFD, 3, false },
        DecodeCase { "truncated_then_lead", "\xF0\x9F\xC3\xA4", 0xFFFD, 2, false }),
    [](auto const& info) { return std::string(info.param.name); });

class ToValidUtf8 : public testing::TestWithParam<TextCase> { };

TEST_P(ToValidUtf8, ReplacesEachMaximalIllFormedSubsequenceWithOneReplacementCharacter)
{
    auto const& [input, expected] = GetParam();
    auto const valid = unicode::to_valid_utf8(input);
    EXPECT_EQ(valid, expected);
    EXPECT_TRUE(unicode::is_valid_utf8(valid));
}

INSTANTIATE_TEST_SUITE_P(Cases, ToValidUtf8,
    testing::Values(TextCase { "", "" }, TextCase { "plain", "plain" },
        TextCase { "\xED\x9F\xBF \xF4\x8F\xBF\xBF", "\xED\x9F\xBF \xF4\x8F\xBF\xBF" }, // well-formed: unchanged
        TextCase { "v1 \xFF\xFE 한", "v1 \uFFFD\uFFFD 한" },
        TextCase { "\xE2\x82", "\uFFFD" }, // truncated: one subpart
        TextCase { "\xE2\x82"
                   "A\xF0\x9F\x98",
            "\uFFFD"
            "A\uFFFD" },
        TextCase { "\xC0\xAF", "\uFFFD\uFFFD" }, // overlong
        TextCase { "\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD" }, // overlong
        TextCase { "\xED\xA0\x80\xED\xB0\x80", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD" }, // surrogate pair
        TextCase { "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD" }, // past U+10FFFF
        TextCase { "a\x80\x80"
                   "b",
            "a\uFFFD\uFFFD"
            "b" }, // lone continuation bytes
        TextCase { "\xF0\x9F\xC3\xA4", "\uFFFD\u00E4" })); // a lead ends the subpart before it

} // namespace

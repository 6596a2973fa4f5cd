#include "formats/json5.hpp"

#include <gmock/gmock.h>

#include <cmath>
#include <string>
#include <string_view>

using namespace lumetra;
using nlohmann::json;

namespace {

struct ValueCase {
    std::string_view input;
    std::string_view expected_dump; // nlohmann's compact dump of the value read
    json::value_t kind;
};

std::ostream& operator<<(std::ostream& out, ValueCase const& c)
{
    return out << testing::PrintToString(std::string(c.input));
}

class Json5Values : public testing::TestWithParam<ValueCase> { };

TEST_P(Json5Values, ReadsTheValueAndItsKind)
{
    auto const& [input, expected_dump, kind] = GetParam();
    auto const result = json5::parse(input);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->dump(), expected_dump);
    EXPECT_EQ(result->type(), kind);
}

using enum json::value_t;

INSTANTIATE_TEST_SUITE_P(Numbers, Json5Values,
    testing::Values(ValueCase { "128000", "128000", number_unsigned }, //
        ValueCase { "128000.0", "128000.0", number_float }, //
        ValueCase { "1.28e5", "128000.0", number_float }, //
        ValueCase { "-5", "-5", number_integer }, //
        ValueCase { "+7", "7", number_unsigned }, //
        ValueCase { "0x1F", "31", number_unsigned }, //
        ValueCase { "-0xff", "-255", number_integer }, //
        ValueCase { "-0", "-0.0", number_float }, //
        ValueCase { ".5", "0.5", number_float }, //
        ValueCase { "5.", "5.0", number_float }, //
        ValueCase { "18446744073709551615", "18446744073709551615", number_unsigned }, //
        ValueCase { "18446744073709551616", "1.8446744073709552e+19", number_float }, //
        ValueCase { "-9223372036854775808", "-9223372036854775808", number_integer }, //
        ValueCase { "-9223372036854775809", "-9.223372036854776e+18", number_float }, //
        ValueCase { "0x10000000000000000", "1.8446744073709552e+19", number_float }, //
        ValueCase { "1e-400", "0.0", number_float }, //
        ValueCase { "-1e-400", "-0.0", number_float }));

// NaN and Infinity have no JSON form: the value read keeps them, and the JSON writer prints null,
// the same as JavaScript's JSON.stringify.
INSTANTIATE_TEST_SUITE_P(NonFinite, Json5Values,
    testing::Values(ValueCase { "NaN", "null", number_float }, ValueCase { "-Infinity", "null", number_float },
        ValueCase { "{a: +Infinity, b: [NaN, 1]}", R"({"a":null,"b":[null,1]})", object },
        ValueCase { "1e400", "null", number_float }));

INSTANTIATE_TEST_SUITE_P(Strings, Json5Values,
    testing::Values(ValueCase { R"('it\'s "so"')", R"("it's \"so\"")", string },
        ValueCase { R"("\x41\u00e9\uD83D\uDE00")", "\"A\xC3\xA9\xF0\x9F\x98\x80\"", string },
        ValueCase { R"("\b\f\n\r\t\v\0")", R"("\b\f\n\r\t\u000b\u0000")", string },
        ValueCase { "'one \\\ntwo \\\r\nthree \\\u2028four'", R"("one two three four")", string },
        ValueCase { R"('\a\c\ \/')", R"("ac /")", string }, // other escaped characters stand for themselves
        ValueCase { R"("\uD800x")", "\"\xEF\xBF\xBDx\"", string }, // a lone surrogate cannot be UTF-8
        ValueCase { "'\xE2\x80\xA8'", "\"\xE2\x80\xA8\"", string }));

INSTANTIATE_TEST_SUITE_P(Structure, Json5Values,
    testing::Values(
        ValueCase { "// settings\n{ a: 1, /* two */ 'b': [2,], \"c\": {}, }", R"({"a":1,"b":[2],"c":{}})", object },
        ValueCase { "{ $_x1: 1, \\u0061b: 2, ümlåût: 3, sig\\u03A3ma: 4 }",
            R"({"$_x1":1,"ab":2,"sigΣma":4,"ümlåût":3})", object },
        ValueCase { "{a: 1, b: 2, a: 3}", R"({"a":3,"b":2})", object }, // the later key wins
        ValueCase { "\xEF\xBB\xBF\xC2\xA0[null, true, false]\xE3\x80\x80", "[null,true,false]", array }));

TEST(Json5Ordered, KeepsTheOrderOfTheTextAndTheLaterValue)
{
    auto const result = json5::parse_ordered("{z: 1, a: 2, z: 3, m: {y: 1, b: 2}}");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->dump(), R"({"z":3,"a":2,"m":{"y":1,"b":2}})");
}

struct ErrorCase {
    std::string_view input;
    std::string_view expected;
};

std::ostream& operator<<(std::ostream& out, ErrorCase const& c)
{
    return out << testing::PrintToString(std::string(c.input));
}

class Json5Errors : public testing::TestWithParam<ErrorCase> { };

TEST_P(Json5Errors, NamesLineAndColumn)
{
    auto const& [input, expected] = GetParam();
    auto const result = json5::parse(input);
    ASSERT_FALSE(result) << result->dump();
    EXPECT_EQ(result.error(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Json5Errors,
    testing::Values(ErrorCase { "", "1:1: no value: the document is empty" },
        ErrorCase { "// only a comment\n", "2:1: no value: the document is empty" },
        ErrorCase { "{\n  a: 1\n  b: 2\n}", "3:3: expected ',' or '}', found 'b'" },
        ErrorCase { "{\r\n  a: 1,\r\n  b 2\r\n}", "3:5: expected ':' after the key, found '2'" },
        ErrorCase { "[1,\xE2\x80\xA8 x]", "2:2: expected a value, found 'x'" }, // U+2028 ends a line
        ErrorCase { "{\"ü\": tru}", "1:10: unexpected character '}'" }, // columns count code points
        ErrorCase { "[1] 2", "1:5: unexpected character '2' after the value" },
        ErrorCase { "'abc", "1:1: unterminated string" },
        ErrorCase { "'a\nb'", "1:3: a line break in a string must be escaped" },
        ErrorCase { "\"\\1\"", "1:2: octal escapes are not allowed" },
        ErrorCase { "\"\\x4g\"", "1:5: expected a hexadecimal digit, found 'g'" },
        ErrorCase { "/* open", "1:1: unterminated block comment" },
        ErrorCase { "007", "1:1: leading zeros are not allowed" },
        ErrorCase { "1e", "1:3: expected a digit in the exponent, found end of input" },
        ErrorCase { "{1: 2}", "1:2: expected a key, found '1'" },
        ErrorCase { "{a\\u0020b: 1}", "1:3: invalid escape in a key" },
        ErrorCase { "[\"a\", \xFF]", "1:7: invalid UTF-8" }, ErrorCase { "\"\xC3\x28\"", "1:2: invalid UTF-8" },
        ErrorCase { "[\x01]", "1:2: expected a value, found U+0001" }));

TEST(Json5Depth, RefusesNestingBeyondTheLimitInsteadOfOverflowing)
{
    std::string const inside(json5::MAX_DEPTH, '[');
    auto const at_limit = json5::parse(inside + std::string(json5::MAX_DEPTH, ']'));
    EXPECT_TRUE(at_limit) << at_limit.error();

    auto const deeper = json5::parse(std::string(100'000, '['));
    ASSERT_FALSE(deeper);
    EXPECT_THAT(deeper.error(), testing::HasSubstr("1:1001: nesting deeper than 1000 levels"));
}

} // namespace

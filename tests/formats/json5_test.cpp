#include "formats/json5.hpp"

#include "formats/strict_json.hpp"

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

TEST_P(Json5Errors, TheCompactTreeFailsTheSame)
{
    auto const& [input, expected] = GetParam();
    auto const tree = json5::parse_tree(input);
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error(), expected);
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

namespace {

// Documents where a compact tree could part from the value reader: repeated and unordered keys,
// keys and strings that need decoding, every kind of number, comments, nesting and emptiness.
constexpr std::string_view TREE_DOCUMENTS[] = {
    R"({})",
    R"([])",
    R"("a string")",
    R"(-0)",
    R"({"b": 1, "a": 2, "c": {"z": [], "y": {}}})",
    R"({a: 1, a: {x: 1}, b: [1, 2, 3,], a: "later",})",
    R"({"a": {"x": 1}, "a": 2})",
    R"({'single': 'quoted \' with \"', "\u0041scaped": "\ud83d\ude00 \ud800 \x41\0"})",
    R"({\u0061b: 1, a\u0062: 2, ab: 3, $_: 4, ÿ: 5})",
    R"({"line": "one\
two", "tab": "a\tb", "quote": "\"", "control": "\u0001\u001f", "slash": "\/"})",
    R"({n: [0x1F, -0x10, +1, -1, 1.5, .5, 5., 1e400, -1e400, 1e-400, NaN, -Infinity, 18446744073709551616,
        -9223372036854775808, -9223372036854775809, 0.1, 123456789012345678, 1E3]})",
    R"(// a comment
/* another */ {"k": /* inside */ [null, true, false], "é": "ü 한국어", "sep": " ",})",
    R"([[[[{"deep": [[{}]]}]]], {"b": 1, "a": 1}, "", 0])",
    R"({"": 1, "a": 1, "A": 1, "aa": 1, "a\u0000": 1, "~": 1})",
    R"({provider: {zeta: 1}, model: "old", provider: {zeta: {z: 2}, lumetra: {old: 1}, alpha: {}, other: {keep: 1}}})",
};

std::string tree_case_name(testing::TestParamInfo<std::string_view> const& info)
{
    return std::to_string(info.index);
}

class Json5Tree : public testing::TestWithParam<std::string_view> { };

TEST_P(Json5Tree, PrintsWhatTheValueReaderPrints)
{
    auto const value = json5::parse(GetParam());
    ASSERT_TRUE(value) << value.error();
    auto const tree = json5::parse_tree(GetParam());
    ASSERT_TRUE(tree) << tree.error();
    for (unsigned int const indent : { 0U, 2U, 4U }) {
        std::string printed;
        ASSERT_TRUE(json5::print_tree(printed, *tree, indent));
        EXPECT_EQ(printed, value->dump(static_cast<int>(indent), ' ', false, json::error_handler_t::strict))
            << "indent " << indent;
    }
}

TEST_P(Json5Tree, PrintsTheReplacementsAsTheValueWithThemMade)
{
    auto value = json5::parse(GetParam());
    ASSERT_TRUE(value) << value.error();
    auto const tree = json5::parse_tree(GetParam());
    ASSERT_TRUE(tree) << tree.error();
    json const model = "lumetra/model";
    json const entry = { { "name", "lumetra" }, { "options", { { "apiKey", "sk-1" }, { "n", 1.5 } } } };
    json const replaced = { 1, 2 };
    // An existing key, a new one in the middle of the order, one under a new object, one deeper.
    std::vector<json5::Replacement> const replacements {
        { .path = { "a" }, .value = &replaced },
        { .path = { "model" }, .value = &model },
        { .path = { "provider", "lumetra" }, .value = &entry },
        { .path = { "provider", "other", "deep" }, .value = &model },
    };
    std::string printed;
    auto const done = json5::print_tree(printed, *tree, 2, replacements);
    if (!value->is_object()) {
        // No key of a top level that is not an object can be replaced.
        EXPECT_FALSE(done);
        return;
    }
    ASSERT_TRUE(done) << done.error();
    (*value)["a"] = replaced;
    (*value)["model"] = model;
    (*value)["provider"]["lumetra"] = entry;
    (*value)["provider"]["other"]["deep"] = model;
    EXPECT_EQ(printed, value->dump(2));
}

INSTANTIATE_TEST_SUITE_P(Documents, Json5Tree, testing::ValuesIn(TREE_DOCUMENTS), tree_case_name);

TEST(Json5Tree, RefusesAPathThroughAValueThatIsNotAnObject)
{
    auto const tree = json5::parse_tree(R"({"provider": [1], "keep": 1})");
    ASSERT_TRUE(tree) << tree.error();
    json const entry = "x";
    std::string printed;
    EXPECT_FALSE(json5::print_tree(
        printed, *tree, 2, std::vector<json5::Replacement> { { .path = { "provider", "lumetra" }, .value = &entry } }));
    EXPECT_FALSE(json5::print_tree(printed, json5::parse_tree("[1]").value(), 2,
        std::vector<json5::Replacement> { { .path = { "model" }, .value = &entry } }));
}

TEST(Json5Tree, FindsTheLaterOfRepeatedKeysAndReadsEachKind)
{
    auto const tree = json5::parse_tree(R"({a: 1, "b": -2, a: 'x\ty', c: [true, null, 2.5]})");
    ASSERT_TRUE(tree) << tree.error();
    using Kind = json5::Tree::Kind;
    auto const a = tree->find(json5::Tree::ROOT, "a");
    ASSERT_TRUE(a);
    EXPECT_EQ(tree->kind(*a), Kind::String);
    EXPECT_EQ(tree->string(*a), "x\ty");
    auto const b = tree->find(json5::Tree::ROOT, "b");
    ASSERT_TRUE(b);
    EXPECT_EQ(tree->signed_value(*b), -2);
    EXPECT_FALSE(tree->find(json5::Tree::ROOT, "z"));
    auto const c = tree->find(json5::Tree::ROOT, "c");
    ASSERT_TRUE(c);
    ASSERT_EQ(tree->size(*c), 3U);
    auto const first = tree->first(*c);
    EXPECT_TRUE(tree->boolean(first));
    EXPECT_EQ(tree->kind(tree->next(first)), Kind::Null);
    EXPECT_EQ(tree->float_value(tree->next(tree->next(first))), 2.5);
    EXPECT_EQ(tree->next(tree->next(tree->next(first))), json5::Tree::NONE);
    EXPECT_EQ(tree->size(json5::Tree::ROOT), 4U);
}

} // namespace

namespace {

// Plain JSON where a JSON5 reading could part from nlohmann's: "-0" (an integer there), integers
// past 64 bits, exponents, every escape, repeated and unordered keys.
constexpr std::string_view PLAIN_DOCUMENTS[] = {
    R"({"a": -0, "b": -0.0, "c": 0, "d": -0e0, "e": [18446744073709551615, 18446744073709551616, -9223372036854775808,
        -9223372036854775809, 1.0, 1E2, 2.5e-3, 1e-400, 5e-324, 0.30000000000000004]})",
    R"({"s": "\u00e9\ud83d\ude00\b\f\n\r\t\"\\\/\u0000", "raw": "é 한국어  "})",
    R"({"z": 1, "a": {"y": [], "x": {}}, "z": {"later": true}, "": null})",
    R"([1, "two", [false, null], {"k": "v"}])",
    R"(-0)",
    "  \n\t{\"spaced\" :\r\n 1 }  ",
};

class Json5PlainTree : public testing::TestWithParam<std::string_view> { };

TEST_P(Json5PlainTree, ReadsPlainJsonAsTheStrictReaderDoes)
{
    auto const strict = strict_json::read(GetParam(), strict_json::Options {});
    ASSERT_TRUE(strict) << strict.error().detail;
    ASSERT_TRUE(strict_json::check(GetParam(), strict_json::Options {}));
    auto const tree = json5::parse_tree(GetParam(), json5::Dialect::Json);
    ASSERT_TRUE(tree) << tree.error();
    std::string printed;
    ASSERT_TRUE(json5::print_tree(printed, *tree, 2));
    EXPECT_EQ(printed, strict->dump(2));
    EXPECT_EQ(json5::to_json(*tree, json5::Tree::ROOT).dump(2), strict->dump(2));
    EXPECT_TRUE(strict_json::values_equal(json5::to_json(*tree, json5::Tree::ROOT), *strict));
}

INSTANTIATE_TEST_SUITE_P(Documents, Json5PlainTree, testing::ValuesIn(PLAIN_DOCUMENTS), tree_case_name);

TEST(Json5Tree, LeavesOutTheMembersReplacedByNothing)
{
    auto const tree = json5::parse_tree(R"({"b": 1, "a": {"x": 1}, "c": 3, "a": {"y": 2}})");
    ASSERT_TRUE(tree) << tree.error();
    json const kept = "kept";
    std::vector<json5::Replacement> const replacements {
        { .path = { "a" }, .value = nullptr },
        { .path = { "missing" }, .value = nullptr },
        { .path = { "c" }, .value = &kept },
    };
    std::string printed;
    ASSERT_TRUE(json5::print_tree(printed, *tree, 2, replacements));
    EXPECT_EQ(printed, json({ { "b", 1 }, { "c", "kept" } }).dump(2));

    auto const single = json5::parse_tree(R"({"only": 1})");
    ASSERT_TRUE(single) << single.error();
    printed.clear();
    ASSERT_TRUE(json5::print_tree(
        printed, *single, 2, std::vector<json5::Replacement> { { .path = { "only" }, .value = nullptr } }));
    EXPECT_EQ(printed, "{}");
}

// The checks without values fail as the reading does.
TEST(StrictJsonCheck, FailsAsTheReadingDoes)
{
    strict_json::Options options;
    options.max_depth = 3;
    options.key_once = [](std::size_t depth, std::string_view, std::string_view) { return depth == 1; };
    for (std::string_view const text : { "\xEF\xBB\xBF{}", "[[[[1]]]]", R"({"a": 1, "a": 2})", "{\"a\": }", "[1] 2" }) {
        auto const read = strict_json::read(text, options);
        auto const checked = strict_json::check(text, options);
        ASSERT_FALSE(read) << text;
        ASSERT_FALSE(checked) << text;
        EXPECT_EQ(checked.error().failure, read.error().failure) << text;
        EXPECT_EQ(checked.error().detail, read.error().detail) << text;
    }
    EXPECT_TRUE(strict_json::check(R"({"a": [[1]], "b": {"a": 1, "a": 2}})", options));
}

} // namespace

/*
 * Tests the strict JSON reader and printer. read takes Options whose max_depth limits nesting and
 * whose key_once callback picks the keys that may appear only once in their object; a refusal
 * carries a Failure kind and a detail. values_equal and has_text_field are checked on small values
 * where number kinds or exact strings decide the result. append_quoted, quoted_size, print and
 * append_printed are each compared byte for byte against what nlohmann's dump or serializer prints
 * for the same value. Text that is not UTF-8 must be refused by returning false where dump would
 * throw.
 */
#include "formats/strict_json.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace lumetra::strict_json {
namespace {

using nlohmann::json;

// Returns true only for the key "once" directly inside the top-level object. That key is refused
// when repeated there, while repeats elsewhere keep the later value.
bool top_level_once(std::size_t depth, std::string_view, std::string_view key)
{
    return depth == 1 && key == "once";
}

struct RefusedCase {
    std::string_view name;
    std::string text;
    Failure failure;
    std::string detail;
};

class StrictJsonRefused : public testing::TestWithParam<RefusedCase> { };

TEST_P(StrictJsonRefused, NamesWhatStoppedTheReading)
{
    // With max_depth 3, "[[[[1]]]]" opens four arrays, one past the limit, so it fails as TooDeep.
    auto const read = strict_json::read(GetParam().text, Options { .max_depth = 3, .key_once = top_level_once });
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().failure, GetParam().failure);
    // An empty detail means the case checks only the failure kind.
    if (!GetParam().detail.empty()) {
        EXPECT_EQ(read.error().detail, GetParam().detail);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StrictJsonRefused,
    testing::Values(RefusedCase { "ByteOrderMark", "\xEF\xBB\xBF{}", Failure::ByteOrderMark, "" },
        RefusedCase { "TooDeep", "[[[[1]]]]", Failure::TooDeep, "" },
        RefusedCase { "RepeatedKey", R"({"once": 1, "once": 2})", Failure::RepeatedKey, "once" },
        RefusedCase { "TrailingBytes", "{} x", Failure::Syntax, "" },
        RefusedCase { "Unclosed", "{\"a\": ", Failure::Syntax, "" }),
    [](testing::TestParamInfo<RefusedCase> const& info) { return std::string(info.param.name); });

TEST(StrictJson, LetsTheLaterValueWinForKeysNotNamed)
{
    // "[[3]]" under the top object reaches depth 3, exactly the limit, and is read. The inner
    // repeated "once" sits at depth 2, where the callback returns false, so the later 2 wins.
    auto const read = strict_json::read(R"({"free": 1, "free": 2, "inner": {"once": 1, "once": 2}, "once": [[3]]})",
        Options { .max_depth = 3, .key_once = top_level_once });
    ASSERT_TRUE(read.has_value()) << read.error().detail;
    EXPECT_EQ(*read, nlohmann::json::parse(R"({"free": 2, "inner": {"once": 2}, "once": [[3]]})"));
}

TEST(StrictJson, PassesTheKeyOfTheHoldingObject)
{
    std::vector<std::string> seen;
    Options options;
    options.key_once = [&seen](std::size_t depth, std::string_view container_key, std::string_view key) {
        seen.push_back(std::to_string(depth) + ":" + std::string(container_key) + ":" + std::string(key));
        return false;
    };
    auto const read = strict_json::read(R"({"a": {"b": [{"c": 1}]}})", options);
    ASSERT_TRUE(read.has_value());
    // Depth counts arrays as well: the top object is 1, {"b":...} is 2, the array is 3 and {"c":1}
    // is 4. "c" has an empty container key because an array, not a key, holds its object.
    EXPECT_EQ(seen, (std::vector<std::string> { "1::a", "2:a:b", "4::c" }));
}

TEST(StrictJsonValuesEqual, NumberKindsCount)
{
    // An integer and a float never match. json(1) is signed while parse("1") is unsigned, yet they
    // match, so only the value counts between the two integer kinds.
    EXPECT_FALSE(values_equal(json(1), json(1.0)));
    EXPECT_TRUE(values_equal(json(1), json::parse("1")));
    EXPECT_TRUE(values_equal(json(-3), json::parse("-3")));
    EXPECT_FALSE(values_equal(json(-1), json(std::numeric_limits<std::uint64_t>::max())));
    EXPECT_TRUE(values_equal(json::parse(R"({"a":[1,"x",null]})"), json::parse(R"({"a":[1,"x",null]})")));
    EXPECT_FALSE(values_equal(json::parse(R"({"a":[1]})"), json::parse(R"({"a":[1.0]})")));
    EXPECT_FALSE(values_equal(json::parse(R"({"a":1})"), json::parse(R"({"b":1})")));
    EXPECT_FALSE(values_equal(json("1"), json(1)));
}

TEST(StrictJsonHasTextField, OnlyAnObjectWithThatExactString)
{
    EXPECT_TRUE(has_text_field(json::parse(R"({"slug":"m1","other":1})"), "slug", "m1"));
    EXPECT_FALSE(has_text_field(json::parse(R"({"slug":"M1"})"), "slug", "m1"));
    // The field must be a string equal byte for byte, so case differences and arrays holding the
    // text fail.
    EXPECT_FALSE(has_text_field(json::parse(R"({"slug":["m1"]})"), "slug", "m1"));
    EXPECT_FALSE(has_text_field(json::parse(R"({"name":"m1"})"), "slug", "m1"));
    EXPECT_FALSE(has_text_field(json::parse(R"(["slug","m1"])"), "slug", "m1"));
    EXPECT_FALSE(has_text_field(json("m1"), "slug", "m1"));
}

// Every byte below 0x80, multi-byte characters of each length, and a long mixed text: each quoted
// exactly as nlohmann prints the same string.
TEST(StrictJsonAppendQuoted, PrintsWhatNlohmannPrints)
{
    std::vector<std::string> texts { "", "plain", "\"quoted\" \\ back", "\x7f",
        "caf\xc3\xa9 \xe3\x85\x8e \xf0\x9f\x98\x80" };
    std::string every_ascii;
    for (int byte = 0; byte < 0x80; ++byte)
        every_ascii += static_cast<char>(byte);
    texts.push_back(every_ascii);
    std::string large;
    // Grows the text past 3,000,000 bytes. Each line mixes a tab, quotes, a backslash, a
    // multi-byte character and a control byte that needs escaping.
    for (int index = 0; large.size() < 3'000'000; ++index)
        large += "line " + std::to_string(index) + "\t\"v\"\\ \xea\xb0\x80\x01\n";
    texts.push_back(large);
    for (auto const& text : texts) {
        std::string out = "prefix:";
        ASSERT_TRUE(append_quoted(out, text));
        std::string const expected = "prefix:" + json(text).dump();
        EXPECT_EQ(out, expected);
        // quoted_size counts only the quoted text, which is why the 7 bytes of "prefix:" are taken
        // off.
        EXPECT_EQ(quoted_size(text), expected.size() - 7);
    }
}

TEST(StrictJsonPrint, PrintsWhatDumpPrintsWhateverRoomItExpects)
{
    json large = json::object();
    for (int index = 0; index < 5000; ++index)
        large["key " + std::to_string(index)]
            = { { "list", { index, -index, 0.5, nullptr, true } }, { "text", "\"\u00e9\n" } };
    for (json const& value : { json(nullptr), json::object(), json::array(), json { { "a", json::array() } }, large }) {
        for (int const indent : { -1, 0, 2 }) {
            // room is only a size expectation; the output must be the same for 0, for 3, which is
            // too small for most values, and for ten million.
            for (std::size_t const room : { std::size_t(0), std::size_t(3), std::size_t(10'000'000) })
                EXPECT_EQ(print(value, indent, room), value.dump(indent));
        }
    }
    // A string that is not UTF-8 makes print throw the same type_error that dump throws.
    EXPECT_THROW(std::ignore = print(json("bad\xff"), 2, 0), json::type_error);
}

// Each value as dump prints it, at the top and nested some way in, where nlohmann's own printer
// indents from.
TEST(StrictJsonAppendPrinted, PrintsWhatDumpPrintsAtAnyDepth)
{
    std::vector<json> const values {
        json(nullptr),
        json(true),
        json(false),
        json(0),
        json(-9223372036854775807LL - 1),
        json(18446744073709551615ULL),
        json(0.5),
        json(1e-7),
        json(-0.0),
        json(128000.0),
        json(std::numeric_limits<double>::infinity()),
        json(""),
        json("caf\xc3\xa9 \"q\" \\ \x01\x1f\t\n\x7f"),
        json::array(),
        json::object(),
        json::array({ json::array(), json::object(), json::array({ 1 }) }),
        json { { "", 1 }, { "b", json::object() }, { "a\n\"", { { "deep", json::array({ "x", nullptr, 2.25 }) } } } },
        json::binary({ 1, 2, 3 }),
    };
    for (json const& value : values) {
        for (unsigned int const indent : { 0U, 2U, 4U }) {
            for (unsigned int const depth : { 0U, 6U }) {
                std::string expected;
                // depth is passed as the serializer's starting indent, so for depth 6 every nested
                // line begins six characters further in. The "kept:" prefix shows that
                // append_printed appends after existing text.
                nlohmann::detail::serializer<json> printer(
                    nlohmann::detail::output_adapter<char, std::string>(expected), ' ', json::error_handler_t::strict);
                printer.dump(value, true, false, indent, depth);
                std::string out = "kept:";
                ASSERT_TRUE(append_printed(out, value, indent, depth)) << value.dump();
                EXPECT_EQ(out, "kept:" + expected) << value.dump();
            }
        }
        // At depth 0 and indent 2, the result must equal a plain dump(2).
        EXPECT_EQ(value.dump(2), [&] {
            std::string out;
            EXPECT_TRUE(append_printed(out, value, 2, 0));
            return out;
        }());
    }
}

TEST(StrictJsonAppendPrinted, RefusesTextThatIsNotUtf8)
{
    // Bad UTF-8 in a string, in a nested array item or in a key makes append_printed return false,
    // while dump throws for each.
    for (json const& value : { json("bad\xff"), json::array({ "ok", "\xc3" }), json { { "key\xff", 1 } } }) {
        std::string out;
        EXPECT_FALSE(append_printed(out, value, 2, 0));
        EXPECT_THROW(std::ignore = value.dump(2), json::type_error);
    }
}

TEST(StrictJsonAppendQuoted, RefusesTextThatIsNotUtf8)
{
    for (std::string const text : { "bad\xff", "\xc3", "\xed\xa0\x80" }) {
        std::string out = "kept";
        EXPECT_FALSE(append_quoted(out, text));
        // A refused text leaves out exactly as it was, so nothing partial is appended.
        EXPECT_EQ(out, "kept");
        EXPECT_THROW(std::ignore = json(text).dump(), json::type_error);
    }
}

} // namespace
} // namespace lumetra::strict_json

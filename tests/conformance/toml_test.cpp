// The TOML 1.0 conformance suite: every valid file reads as its expected typed values and prints back
// byte for byte; every invalid file is refused with a positioned message.

#include "formats/toml/toml.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "support/scratch_environment.hpp"

namespace {

namespace toml = lumetra::toml;
using nlohmann::json;

std::filesystem::path suite_dir()
{
    return std::filesystem::path(LUMETRA_TESTDATA_DIR) / "toml-test" / "tests";
}

std::string read_bytes(std::filesystem::path const& path)
{
    return lumetra::testing_support::read_file(path);
}

// Cases of one group ("valid" or "invalid") from the TOML 1.0 list; the .multi sources are skipped.
std::vector<std::string> list_cases(std::string_view group)
{
    std::vector<std::string> cases;
    // If the list file cannot be opened, the first getline fails and the result is empty; the
    // count test at the end reports that as a failure.
    std::ifstream list(suite_dir() / "files-toml-1.0.0");
    std::string line;
    while (std::getline(list, line)) {
        // Drops a trailing carriage return so that a list saved with CRLF line ends still passes
        // the ends_with(".toml") check.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Keeps the paths under the group's folder and drops the five characters of ".toml". For
        // example, "valid/array/empty.toml" becomes "valid/array/empty", and the tests add ".toml"
        // or ".json" back. "invalid/x.toml" does not start with "valid/", so the two groups never
        // mix.
        if (line.starts_with(std::string(group) + "/") && line.ends_with(".toml"))
            cases.push_back(line.substr(0, line.size() - 5));
    }
    return cases;
}

std::string test_name(testing::TestParamInfo<std::string> const& info)
{
    std::string name;
    // Each byte that is not a letter or digit becomes '_', so "valid/key/dotted-1" is named
    // "valid_key_dotted_1".
    for (char const c : info.param)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// The suite's tagged form: every scalar is {"type": ..., "value": "..."}.
json to_tagged(toml::Value const& value);

json to_tagged(toml::Table const& table)
{
    json object = json::object();
    // Entries go into a nlohmann object by key, so their order in the table has no effect on the
    // comparison.
    for (auto const& [key, item] : table.entries())
        object[key] = to_tagged(item);
    return object;
}

std::string time_text(toml::LocalTime const& time)
{
    // A fraction is printed as all nine nanosecond digits: 600000000 ns gives
    // "17:45:56.600000000". moment_parts then reads this as equal to the suite's shorter ".6".
    std::string text = fmt::format("{:02}:{:02}:{:02}", time.hour, time.minute, time.second);
    if (time.nanosecond != 0)
        text += fmt::format(".{:09}", time.nanosecond);
    return text;
}

std::string date_text(toml::LocalDate const& date)
{
    return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

json tagged(std::string_view type, std::string value)
{
    return json { { "type", type }, { "value", value } };
}

json to_tagged(toml::Value const& value)
{
    using Type = toml::Value::Type;
    switch (value.type()) {
    case Type::String:
        return tagged("string", *value.as_string());
    case Type::Integer:
        return tagged("integer", std::to_string(*value.as_integer()));
    case Type::Float: {
        double const number = *value.as_float();
        if (std::isnan(number))
            return tagged("float", "nan");
        if (std::isinf(number))
            return tagged("float", number < 0 ? "-inf" : "inf");
        // fmt's "{}" prints the shortest text that reads back as the same double. The comparison
        // parses both sides with read_float, so spelling differences such as "1e3" against "1000"
        // do not count.
        return tagged("float", fmt::format("{}", number));
    }
    case Type::Boolean:
        return tagged("bool", *value.as_boolean() ? "true" : "false");
    case Type::OffsetDateTime: {
        auto const& moment = *value.as_offset_date_time();
        int const offset = moment.offset_minutes;
        // The offset is split into hours and minutes: -330 minutes gives "-05:30", because 330 /
        // 60 = 5 and 330 % 60 = 30. A zero offset is written as "Z".
        std::string zone = offset == 0
            ? "Z"
            : fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', std::abs(offset) / 60, std::abs(offset) % 60);
        return tagged("datetime", date_text(moment.date) + "T" + time_text(moment.time) + zone);
    }
    case Type::LocalDateTime: {
        auto const& moment = *value.as_local_date_time();
        return tagged("datetime-local", date_text(moment.date) + "T" + time_text(moment.time));
    }
    case Type::LocalDate:
        return tagged("date-local", date_text(*value.as_local_date()));
    case Type::LocalTime:
        return tagged("time-local", time_text(*value.as_local_time()));
    case Type::Array: {
        json array = json::array();
        for (auto const& item : *value.as_array())
            array.push_back(to_tagged(item));
        return array;
    }
    case Type::Table:
        return to_tagged(*value.as_table());
    }
    return nullptr;
}

double read_float(std::string const& text)
{
    // Signed and unsigned spellings of nan and inf are mapped here. Any other text goes to strtod,
    // which gives 0.0 when it can read nothing.
    if (text == "nan" || text == "+nan" || text == "-nan")
        return std::numeric_limits<double>::quiet_NaN();
    if (text == "inf" || text == "+inf")
        return std::numeric_limits<double>::infinity();
    if (text == "-inf")
        return -std::numeric_limits<double>::infinity();
    return std::strtod(text.c_str(), nullptr);
}

// A date-time's parts as numbers, the fraction in nanoseconds and the offset in minutes, so that
// "17:45:56.6Z" equals "17:45:56.600+00:00".
std::vector<long long> moment_parts(std::string const& text)
{
    // Groups 1–3 are the date, 4–6 the time, 7 the fraction and 8 the zone. Every part is
    // optional, so local dates, local times and full date-times all match.
    static std::regex const pattern(
        R"(^(?:(\d{4})-(\d{2})-(\d{2}))?[Tt ]?(?:(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?)?([Zz]|[+-]\d{2}:\d{2})?$)");
    std::smatch match;
    if (!std::regex_match(text, match, pattern))
        return { -1 };
    std::vector<long long> parts;
    for (int group = 1; group <= 6; ++group)
        parts.push_back(match[group].matched ? std::stoll(match[group].str()) : -1);
    std::string fraction = match[7].str();
    // resize pads or cuts the fraction to nine digits. "6" becomes "600000000", an absent fraction
    // becomes "000000000", and any digit past the ninth is dropped.
    fraction.resize(9, '0');
    parts.push_back(std::stoll(fraction));
    std::string const zone = match[8].str();
    if (zone.empty())
        parts.push_back(-100000);
    else if (zone == "Z" || zone == "z")
        parts.push_back(0);
    else
        parts.push_back(
            (zone[0] == '-' ? -1 : 1) * (std::stoll(zone.substr(1, 2)) * 60 + std::stoll(zone.substr(4, 2))));
    return parts;
}

bool is_scalar(json const& node)
{
    return node.is_object() && node.size() == 2 && node.contains("type") && node.contains("value")
        && node["type"].is_string() && node["value"].is_string();
}

// Compares typed values: numbers and date-times by value, everything else exactly.
bool tagged_equal(json const& expected, json const& actual, std::string const& where, std::string& difference)
{
    // The check goes in order: tagged scalars, then arrays, then anything else as a table. On the
    // first mismatch, difference holds a path such as "root.a[2]" and the recursion stops.
    if (is_scalar(expected)) {
        if (!is_scalar(actual) || expected["type"] != actual["type"]) {
            difference = fmt::format("{}: expected {}, got {}", where, expected.dump(), actual.dump());
            return false;
        }
        auto const type = expected["type"].get<std::string>();
        auto const want = expected["value"].get<std::string>();
        auto const got = actual["value"].get<std::string>();
        bool same = false;
        if (type == "float") {
            double const a = read_float(want);
            double const b = read_float(got);
            // Two NaNs count as equal here, and 0.0 == -0.0 also holds.
            same = (std::isnan(a) && std::isnan(b)) || a == b;
        } else if (type == "integer") {
            same = std::stoll(want) == std::stoll(got);
        } else if (type.starts_with("date") || type == "time-local") {
            // Comparing the parts makes "1979-05-27T07:32:00Z" equal "1979-05-27T07:32:00+00:00".
            same = moment_parts(want) == moment_parts(got);
        } else {
            same = want == got;
        }
        if (!same)
            difference = fmt::format("{}: expected {} {}, got {}", where, type, json(want).dump(), json(got).dump());
        return same;
    }
    if (expected.is_array()) {
        if (!actual.is_array() || actual.size() != expected.size()) {
            difference = fmt::format("{}: expected {}, got {}", where, expected.dump(), actual.dump());
            return false;
        }
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (!tagged_equal(expected[i], actual[i], fmt::format("{}[{}]", where, i), difference))
                return false;
        }
        return true;
    }
    // The actual table must not look like a scalar and must have the same key count. Together with
    // every expected key being found below, this means the two key sets are the same.
    if (!actual.is_object() || is_scalar(actual) || actual.size() != expected.size()) {
        difference = fmt::format("{}: expected {}, got {}", where, expected.dump(), actual.dump());
        return false;
    }
    for (auto const& [key, item] : expected.items()) {
        if (!actual.contains(key)) {
            difference = fmt::format("{}: key {} is missing", where, json(key).dump());
            return false;
        }
        if (!tagged_equal(item, actual[key], where + "." + key, difference))
            return false;
    }
    return true;
}

class TomlValid : public testing::TestWithParam<std::string> { };

TEST_P(TomlValid, ReadsExpectedValuesAndPrintsBackUnchanged)
{
    auto const base = suite_dir() / GetParam();
    auto const text = read_bytes(base.string() + ".toml");
    auto const expected = json::parse(read_bytes(base.string() + ".json"));

    auto document = toml::parse(text);
    ASSERT_TRUE(document) << document.error();
    std::string difference;
    // to_table gives the parsed document as a plain table, which is tagged and compared against
    // the suite's expected JSON.
    EXPECT_TRUE(tagged_equal(expected, to_tagged(document->to_table()), "root", difference)) << difference;
    // The test demands that printing the parsed document gives back the input bytes exactly,
    // including layout and comments.
    EXPECT_EQ(toml::print(*document), text);
}

INSTANTIATE_TEST_SUITE_P(Suite, TomlValid, testing::ValuesIn(list_cases("valid")), test_name);

class TomlInvalid : public testing::TestWithParam<std::string> { };

TEST_P(TomlInvalid, IsRejectedWithPosition)
{
    auto const text = read_bytes(suite_dir() / (GetParam() + ".toml"));
    auto document = toml::parse(text);
    // A wrongly accepted case shows its whole text in the failure message.
    ASSERT_FALSE(document) << "accepted:\n" << text;
    // Every refusal must begin with "line:column: ", as in the JSON5 suite.
    EXPECT_THAT(document.error(), testing::MatchesRegex("[0-9]+:[0-9]+: .+"));
}

INSTANTIATE_TEST_SUITE_P(Suite, TomlInvalid, testing::ValuesIn(list_cases("invalid")), test_name);

TEST(TomlSuite, ListsTheTomlOneCases)
{
    // A missing or moved suite must fail loudly instead of running nothing.
    EXPECT_EQ(list_cases("valid").size(), 210U);
    EXPECT_EQ(list_cases("invalid").size(), 499U);
}

} // namespace

/*
 * Tests the model-info parser. parse_model_info takes the verified model ids and a provider answer
 * whose "data" array lists deployments. It keeps the chat deployments whose name is among the ids
 * and turns each kept model into a ModelMeta with catalog fields, per-effort support flags and a
 * reasoning-disabled mark. Several deployments of one name are merged to what they all agree on.
 * normalize_reasoning_level and read_effort_support_flag are tested directly as well. Tables of
 * cases run through parameterized suites named by case_name, and records are compared as dumped
 * JSON text.
 */
#include "provider/model_info.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/param_names.hpp"

namespace {

using lumetra::provider::merge_model_group;
using lumetra::provider::ModelMeta;
using lumetra::provider::normalize_reasoning_level;
using lumetra::provider::parse_model_info;
using lumetra::provider::read_effort_support_flag;
using lumetra::testing_support::case_name;
using nlohmann::json;

// Turns a ModelMeta into one JSON object so whole records can be compared through exact.
// effort_support is rebuilt as a json object, whose keys nlohmann keeps sorted, so expected texts
// list flags in key order, such as "minimal" before "none".
json record_json(ModelMeta const& record)
{
    json effort_support = json::object();
    for (auto const& [effort, flag] : record.effort_support)
        effort_support[effort] = flag;
    return json { { "id", record.id }, { "catalog_fields", record.catalog_fields },
        { "effort_support", effort_support }, { "reasoning_disabled", record.reasoning_disabled } };
}

// Numbers are compared with their kind: 128000 and 128000.0 must not pass for one another here.
std::string exact(json const& value)
{
    // dump writes an integer and a floating value in different forms, so the text comparison keeps
    // the difference.
    return value.dump();
}

// The records made of an answer with one chat entry, "m", that has the given other fields.
auto parse_one_chat_entry(std::string_view fields)
{
    // The case's fields are parsed first. model_name and mode then overwrite whatever the case
    // gave, so the entry always counts as a chat entry named "m", which is among the ids.
    auto entry = json::parse(fields);
    entry["model_name"] = "m";
    entry["mode"] = "chat";
    return parse_model_info({ "m" }, json { { "data", json::array({ entry }) } });
}

// Which entries become records, and when the answer as a whole is refused.
struct SelectionCase {
    // Names the generated test.
    std::string_view label;
    // The verified ids given to the parser.
    std::vector<std::string> ids;
    // Raw JSON text of the whole answer.
    std::string_view answer;
    std::vector<std::string> expected; // record ids in order
    // When true, the answer must be refused outright and the expected list is not looked at.
    bool fails = false;
};

class ParseModelInfo : public testing::TestWithParam<SelectionCase> { };

TEST_P(ParseModelInfo, SelectsChatModelsAmongTheVerifiedIds)
{
    auto const& param = GetParam();
    // The answer is parsed from text here, so a case's JSON must itself be valid.
    auto const records = parse_model_info(param.ids, json::parse(param.answer));
    if (param.fails) {
        EXPECT_FALSE(records);
        return;
    }
    ASSERT_TRUE(records) << records.error();
    std::vector<std::string> ids;
    for (auto const& record : *records)
        ids.push_back(record.id);
    // Order counts: the ids are compared in the order the records came back.
    EXPECT_EQ(ids, param.expected);
}

// Only an answer that is not an object with a "data" array is refused. Inside it, non-object
// elements are skipped, as are null or non-string names and names outside the ids. "id" serves
// only when model_name is absent. Names are trimmed, including a no-break space. Chat is judged by
// the nested mode first, then the entry's own mode, then type, and only an exact lower-case "chat"
// counts. One non-chat deployment removes its name whatever the order. Records come back in byte
// order, so "Z" (0x5A) precedes "a".
INSTANTIATE_TEST_SUITE_P(Cases, ParseModelInfo,
    testing::Values(SelectionCase { "EmptyObjectFails", { "a" }, R"({})", {}, true },
        SelectionCase { "DataObjectFails", { "a" }, R"({"data":{}})", {}, true },
        SelectionCase { "MissingDataFails", { "a" }, R"({"object":"list"})", {}, true },
        SelectionCase { "ArrayAnswerFails", { "a" }, R"([{"model_name":"a","mode":"chat"}])", {}, true },
        SelectionCase { "EmptyDataGivesNothing", { "a" }, R"({"data":[]})", {} },
        SelectionCase { "EmptyIdsAcceptNothing", {}, R"({"data":[{"model_name":"a","mode":"chat"}]})", {} },
        SelectionCase { "NullModelNameIsSkippedEvenWithId", { "a" },
            R"({"data":[{"model_name":null,"id":"a","mode":"chat"}]})", {} },
        SelectionCase { "IdServesWithoutModelName", { "a" }, R"({"data":[{"id":"a","mode":"chat"}]})", { "a" } },
        SelectionCase { "NonStringNameIsSkipped", { "7" }, R"({"data":[{"model_name":7,"mode":"chat"}]})", {} },
        SelectionCase {
            "NameIsTrimmed", { "a" }, "{\"data\":[{\"model_name\":\" a\\u00a0\",\"mode\":\"chat\"}]}", { "a" } },
        SelectionCase { "NameOutsideIdsIsSkipped", { "a" }, R"({"data":[{"model_name":"b","mode":"chat"}]})", {} },
        SelectionCase { "NonObjectElementsAreSkipped", { "a" },
            R"({"data":[1,"a",{},null,{"model_name":"a","mode":"chat"}]})", { "a" } },
        SelectionCase { "NestedModeWinsOverOwnMode", { "a" },
            R"({"data":[{"model_name":"a","mode":"embedding","model_info":{"mode":"chat"}}]})", { "a" } },
        SelectionCase { "NestedNullModeFallsToOwnType", { "a" },
            R"({"data":[{"model_name":"a","type":"chat","model_info":{"mode":null}}]})", { "a" } },
        SelectionCase { "OwnModeComesBeforeNestedType", { "a" },
            R"({"data":[{"model_name":"a","mode":"embedding","model_info":{"type":"chat"}}]})", {} },
        SelectionCase { "CapitalChatIsNotChat", { "a" }, R"({"data":[{"model_name":"a","mode":"Chat"}]})", {} },
        SelectionCase { "NoMarkerIsNotChat", { "a" }, R"({"data":[{"model_name":"a"}]})", {} },
        SelectionCase { "OneNonChatDeploymentRemovesTheModel", { "a" },
            R"({"data":[{"model_name":"a","mode":"chat"},{"model_name":"a"}]})", {} },
        SelectionCase { "NonChatFirstAlsoRemovesTheModel", { "a", "b" },
            R"({"data":[{"model_name":"a","mode":"embedding"},{"model_name":"a","mode":"chat"},{"model_name":"b","mode":"chat"}]})",
            { "b" } },
        SelectionCase { "RecordsComeInByteOrder", { "b", "a", "Z" },
            R"({"data":[{"model_name":"b","mode":"chat"},{"model_name":"a","mode":"chat"},{"model_name":"Z","mode":"chat"}]})",
            { "Z", "a", "b" } }),
    case_name<SelectionCase>);

// What one chat entry contributes to the catalog keys.
struct FieldsCase {
    std::string_view label;
    // JSON text of one entry before the name and chat marker are added.
    std::string_view entry; // the model name and the chat marker are added
    // JSON text of the record's whole catalog_fields object.
    std::string_view expected;
};

class CatalogFields : public testing::TestWithParam<FieldsCase> { };

TEST_P(CatalogFields, FollowTheValueRule)
{
    auto const records = parse_one_chat_entry(GetParam().entry);
    ASSERT_TRUE(records) << records.error();
    ASSERT_EQ(records->size(), 1u);
    // Compared as dumped text, so 128000 and 128000.0 do not match.
    EXPECT_EQ(exact(records->front().catalog_fields), exact(json::parse(GetParam().expected)));
}

// Counts are used only as positive integer literals (no fraction, exponent or text), up to
// 18446744073709551615. An unusable nested window passes on to the entry's own fields. A maximum
// that is unusable, or smaller like 100000 against 200000, becomes the window, and a maximum alone
// writes neither key. Text looks in model_info first, a nested non-text value hides the own one,
// and blank text is dropped. Booleans must be JSON booleans. Reasoning levels and the default
// level fall back to the older key only when the preferred key is missing.
INSTANTIATE_TEST_SUITE_P(Cases, CatalogFields,
    testing::Values(FieldsCase { "NothingUsable", R"({"unrelated":1})", R"({})" },
        FieldsCase { "IntegerContextWindow", R"({"context_window":128000})",
            R"({"context_window":128000,"max_context_window":128000})" },
        FieldsCase { "FractionIsNotAnInteger", R"({"context_window":128000.0})", R"({})" },
        FieldsCase { "ExponentIsNotAnInteger", R"({"context_window":1.28e5})", R"({})" },
        FieldsCase { "ZeroAndNegativeAreNotPositive", R"({"context_window":0,"context_length":-1})", R"({})" },
        FieldsCase { "TextIsNotAnInteger", R"({"context_window":"128000"})", R"({})" },
        FieldsCase { "LargestUnsignedIsPositive", R"({"context_window":18446744073709551615})",
            R"({"context_window":18446744073709551615,"max_context_window":18446744073709551615})" },
        FieldsCase { "UnusableNestedWindowPassesToOwnLength",
            R"({"model_info":{"context_window":0},"context_length":200000,"max_context_window":100000})",
            R"({"context_window":200000,"max_context_window":200000})" },
        FieldsCase { "MaxInputTokensIsTheLastSource", R"({"max_input_tokens":32000,"max_context_window":64000})",
            R"({"context_window":32000,"max_context_window":64000})" },
        FieldsCase { "UnusableMaxFallsToWindow", R"({"context_window":1000,"max_context_window":2000.0})",
            R"({"context_window":1000,"max_context_window":1000})" },
        FieldsCase { "MaxWithoutWindowWritesNeither", R"({"max_context_window":100000})", R"({})" },
        FieldsCase {
            "UnusableNestedTextHidesOwnText", R"({"model_info":{"display_name":5},"display_name":"Name"})", R"({})" },
        FieldsCase { "BlankTextIsNotWritten", R"({"display_name":" \t","description":""})", R"({})" },
        FieldsCase { "TextIsKeptAsGiven", R"({"display_name":" Big Model ","model_info":{"description":"d"}})",
            R"({"display_name":" Big Model ","description":"d"})" },
        FieldsCase {
            "EmptyNestedObjectDoesNotCount", R"({"model_info":{},"display_name":"Own"})", R"({"display_name":"Own"})" },
        FieldsCase { "NestedNullFallsToOwnValue", R"({"model_info":{"display_name":null},"display_name":"Own"})",
            R"({"display_name":"Own"})" },
        FieldsCase { "VisionFalse", R"({"supports_vision":false})", R"({"input_modalities":["text"]})" },
        FieldsCase { "VisionTrue", R"({"supports_vision":true})", R"({"input_modalities":["text","image"]})" },
        FieldsCase { "VisionAsTextIsNotUsed", R"({"supports_vision":"true"})", R"({})" },
        FieldsCase { "SummariesFalseAddsDefault", R"({"supports_reasoning_summaries":false})",
            R"({"supports_reasoning_summaries":false,"default_reasoning_summary":"none"})" },
        FieldsCase { "SummariesTrueAddsNoDefault", R"({"supports_reasoning_summaries":true})",
            R"({"supports_reasoning_summaries":true})" },
        FieldsCase { "ParallelFunctionCallingIsTheFallback",
            R"({"supports_parallel_tool_calls":"yes","supports_parallel_function_calling":true})",
            R"({"supports_parallel_tool_calls":true})" },
        FieldsCase { "VerbosityFalseNullsTheDefault", R"({"support_verbosity":false,"default_verbosity":"high"})",
            R"({"support_verbosity":false,"default_verbosity":null})" },
        FieldsCase { "VerbosityFalseWithoutDefaultStillNull", R"({"supports_verbosity":false})",
            R"({"support_verbosity":false,"default_verbosity":null})" },
        FieldsCase { "CapitalVerbosityIsNotWritten", R"({"support_verbosity":true,"default_verbosity":"High"})",
            R"({"support_verbosity":true})" },
        FieldsCase { "KnownVerbosityIsWritten", R"({"default_verbosity":"low"})", R"({"default_verbosity":"low"})" },
        FieldsCase { "LevelsAreNormalizedAndDeduplicated",
            R"({"supported_reasoning_levels":["high",{"effort":"low","description":"Fast"},"HIGH","high",{"effort":"turbo"}]})",
            R"({"supported_reasoning_levels":[{"description":"high","effort":"high"},{"description":"Fast","effort":"low"}]})" },
        FieldsCase {
            "EmptyLevelsStayEmpty", R"({"supported_reasoning_levels":[]})", R"({"supported_reasoning_levels":[]})" },
        FieldsCase { "OnlyUnknownLevelsWriteNothing", R"({"supported_reasoning_levels":["turbo"]})", R"({})" },
        FieldsCase { "LevelsOfWrongTypeDoNotFallBack",
            R"({"supported_reasoning_levels":"high","reasoning_effort_levels":["low"]})", R"({})" },
        FieldsCase { "MissingLevelsFallBackToEffortLevels", R"({"reasoning_effort_levels":["low"]})",
            R"({"supported_reasoning_levels":[{"description":"low","effort":"low"}]})" },
        FieldsCase {
            "EmptyDefaultLevelIsWritten", R"({"default_reasoning_level":""})", R"({"default_reasoning_level":""})" },
        FieldsCase { "DefaultLevelOfWrongTypeDoesNotFallBack",
            R"({"default_reasoning_level":3,"default_reasoning_effort":"low"})", R"({})" },
        FieldsCase { "MissingDefaultLevelFallsBackToDefaultEffort", R"({"default_reasoning_effort":"turbo"})",
            R"({"default_reasoning_level":"turbo"})" }),
    case_name<FieldsCase>);

struct FlagsCase {
    std::string_view label;
    // Entry fields, as for the catalog cases.
    std::string_view entry;
    // JSON text of the expected effort_support object.
    std::string_view expected_support;
    // The expected reasoning_disabled mark.
    bool reasoning_disabled;
};

class EffortFlags : public testing::TestWithParam<FlagsCase> { };

TEST_P(EffortFlags, AreReadAsBooleansOnly)
{
    auto const records = parse_one_chat_entry(GetParam().entry);
    ASSERT_TRUE(records) << records.error();
    ASSERT_EQ(records->size(), 1u);
    // record_json turns the flag map into a sorted JSON object for an exact text comparison.
    auto const record = record_json(records->front());
    EXPECT_EQ(exact(record["effort_support"]), exact(json::parse(GetParam().expected_support)));
    // Compared with a bool, so the JSON value must be a boolean of the same truth.
    EXPECT_EQ(record["reasoning_disabled"], GetParam().reasoning_disabled);
}

// Flags come from supports_<effort>_reasoning_effort for each known effort, nested model_info
// first. "turbo" is not a known effort, so its flag never appears. Only a JSON false under
// supports_reasoning disables reasoning; the text "false" does not.
INSTANTIATE_TEST_SUITE_P(Cases, EffortFlags,
    testing::Values(FlagsCase { "NoFlags", R"({})", R"({})", false },
        FlagsCase { "NestedFlagWins",
            R"({"model_info":{"supports_high_reasoning_effort":false},"supports_high_reasoning_effort":true})",
            R"({"high":false})", false },
        FlagsCase { "FlagAsTextIsNotUsed", R"({"supports_low_reasoning_effort":"false"})", R"({})", false },
        FlagsCase { "EveryEffortIsRead",
            R"({"supports_none_reasoning_effort":true,"supports_minimal_reasoning_effort":false,"supports_xhigh_reasoning_effort":true,"supports_ultra_reasoning_effort":false,"supports_turbo_reasoning_effort":true})",
            R"({"minimal":false,"none":true,"ultra":false,"xhigh":true})", false },
        FlagsCase { "ReasoningFalseDisables", R"({"supports_reasoning":false})", R"({})", true },
        FlagsCase { "ReasoningTrueDoesNotDisable", R"({"supports_reasoning":true})", R"({})", false },
        FlagsCase { "ReasoningAsTextDoesNotDisable", R"({"supports_reasoning":"false"})", R"({})", false }),
    case_name<FlagsCase>);

// Several deployments of one model keep only what all of them agree on.
struct MergeCase {
    std::string_view label;
    std::string_view entries; // array; the model name and the chat marker are added to each
    std::string_view expected; // the merged record
};

class MergeDeployments : public testing::TestWithParam<MergeCase> { };

TEST_P(MergeDeployments, KeepWhatEveryDeploymentAgreesOn)
{
    // The array's JSON text is parsed before each element is tagged.
    auto entries = json::parse(GetParam().entries);
    // Each deployment gets name "m" and the chat marker, so all of them fall in one group.
    for (auto& entry : entries) {
        entry["model_name"] = "m";
        entry["mode"] = "chat";
    }
    auto const records = parse_model_info({ "m" }, json { { "data", entries } });
    ASSERT_TRUE(records) << records.error();
    ASSERT_EQ(records->size(), 1u);
    // The expected text lists only what differs from an empty record. The missing keys are filled
    // below with empty objects and false, and id is always "m".
    auto expected = json::parse(GetParam().expected);
    expected["id"] = "m";
    for (auto const* key : { "catalog_fields", "effort_support" }) {
        if (!expected.contains(key))
            expected[key] = json::object();
    }
    if (!expected.contains("reasoning_disabled"))
        expected["reasoning_disabled"] = false;
    // The whole merged record is compared, so any key that should have been dropped shows as a
    // difference.
    EXPECT_EQ(exact(record_json(records->front())), exact(expected));
}

// Merging intersects reasoning levels by effort, keeping the first deployment's order and
// descriptions (L1 and H1 survive, medium goes). A deployment without levels against an empty list
// gives an empty list, but against a list with levels it gives no key. A support flag stays only
// when all deployments say true, while a single false is kept even beside a missing flag. Other
// catalog keys stay only when every deployment holds the same value, so differing maximums drop
// only max_context_window. Any deployment with reasoning disabled disables the merged record.
INSTANTIATE_TEST_SUITE_P(Cases, MergeDeployments,
    testing::Values(
        MergeCase { "LevelsIntersectInFirstOrder",
            R"([{"supported_reasoning_levels":[{"effort":"low","description":"L1"},"medium",{"effort":"high","description":"H1"}]},
                {"supported_reasoning_levels":[{"effort":"high","description":"H2"},"low"]}])",
            R"({"catalog_fields":{"supported_reasoning_levels":[{"description":"L1","effort":"low"},{"description":"H1","effort":"high"}]}})" },
        MergeCase { "DisjointLevelsGiveEmpty",
            R"([{"supported_reasoning_levels":["low"]},{"supported_reasoning_levels":["high"]}])",
            R"({"catalog_fields":{"supported_reasoning_levels":[]}})" },
        MergeCase { "MissingAndEmptyLevelsGiveEmpty", R"([{},{"supported_reasoning_levels":[]}])",
            R"({"catalog_fields":{"supported_reasoning_levels":[]}})" },
        MergeCase { "MissingAndSomeLevelsGiveNone", R"([{},{"supported_reasoning_levels":["low"]}])", R"({})" },
        MergeCase { "FlagMissingInOneIsDropped", R"([{"supports_high_reasoning_effort":true},{}])", R"({})" },
        MergeCase { "OneFalseFlagWins",
            R"([{"supports_high_reasoning_effort":true},{"supports_high_reasoning_effort":false}])",
            R"({"effort_support":{"high":false}})" },
        MergeCase { "FalseWinsEvenWhenAnotherLacksTheFlag", R"([{"supports_high_reasoning_effort":false},{}])",
            R"({"effort_support":{"high":false}})" },
        MergeCase { "AgreeingTrueFlagsStay",
            R"([{"supports_high_reasoning_effort":true},{"supports_high_reasoning_effort":true}])",
            R"({"effort_support":{"high":true}})" },
        MergeCase {
            "DifferentWindowsDropBothKeys", R"([{"context_window":128000},{"context_window":200000}])", R"({})" },
        MergeCase { "SameWindowDifferentMaximumKeepsWindowOnly",
            R"([{"context_window":128000,"max_context_window":200000},{"context_window":128000}])",
            R"({"catalog_fields":{"context_window":128000}})" },
        MergeCase { "DifferentNamesAreDropped", R"([{"display_name":"A"},{"display_name":"B"}])", R"({})" },
        MergeCase { "KeyOfOneDeploymentIsDropped", R"([{"display_name":"A","description":"d"},{"display_name":"A"}])",
            R"({"catalog_fields":{"display_name":"A"}})" },
        MergeCase { "AgreeingArraysStay", R"([{"supports_vision":true},{"supports_vision":true}])",
            R"({"catalog_fields":{"input_modalities":["text","image"]}})" },
        MergeCase { "AnyDisabledReasoningDisables", R"([{"supports_reasoning":true},{"supports_reasoning":false}])",
            R"({"reasoning_disabled":true})" }),
    case_name<MergeCase>);

TEST(MergeModelGroup, NameSeenAsNonChatGivesNothing)
{
    // A record whose only field set is id; the rest keep their defaults.
    ModelMeta record;
    record.id = "m";
    // The first argument holds names seen in a non-chat deployment. Because it contains "m", the
    // group gives nothing.
    EXPECT_FALSE(merge_model_group({ "m" }, "m", { record }));
    // With "m" absent from that set, a group of one record comes back equal to that record.
    auto const merged = merge_model_group({ "other" }, "m", { record });
    ASSERT_TRUE(merged);
    EXPECT_EQ(*merged, record);
}

struct LevelCase {
    std::string_view label;
    std::string_view item;
    // JSON text of the level object, or "null" when none is expected.
    std::string_view expected; // "null" for none
};

class NormalizeReasoningLevel : public testing::TestWithParam<LevelCase> { };

TEST_P(NormalizeReasoningLevel, AcceptsOnlyTheEightEfforts)
{
    // Empty for each case, so only the item's own form decides the outcome.
    std::unordered_set<std::string> seen;
    auto const level = normalize_reasoning_level(seen, json::parse(GetParam().item));
    EXPECT_EQ(level ? exact(*level) : std::string("null"), GetParam().expected);
}

// A text item becomes an object whose description equals its effort. An object keeps its
// description when that is text, even empty; otherwise the description falls back to the effort.
// Efforts must match exactly: padding, capitals, numbers or non-text efforts give nothing.
INSTANTIATE_TEST_SUITE_P(Cases, NormalizeReasoningLevel,
    testing::Values(LevelCase { "Text", R"("xhigh")", R"({"description":"xhigh","effort":"xhigh"})" },
        LevelCase { "ObjectWithDescription", R"({"effort":"max","description":"Deep"})",
            R"({"description":"Deep","effort":"max"})" },
        LevelCase {
            "EmptyDescriptionIsKept", R"({"effort":"max","description":""})", R"({"description":"","effort":"max"})" },
        LevelCase { "NonTextDescriptionFallsToEffort", R"({"effort":"none","description":1})",
            R"({"description":"none","effort":"none"})" },
        LevelCase { "PaddedEffortIsRejected", R"(" low")", "null" },
        LevelCase { "CapitalEffortIsRejected", R"("Low")", "null" },
        LevelCase { "NonTextEffortIsRejected", R"({"effort":3})", "null" },
        LevelCase { "NumberIsRejected", R"(3)", "null" }),
    case_name<LevelCase>);

TEST(NormalizeReasoningLevel, FirstOccurrenceWins)
{
    std::unordered_set<std::string> seen;
    // The first "low" is accepted and recorded in seen.
    ASSERT_TRUE(normalize_reasoning_level(seen, json::parse(R"({"effort":"low","description":"first"})")));
    // The second "low", though written in another form, is rejected because seen already holds it.
    EXPECT_FALSE(normalize_reasoning_level(seen, json::parse(R"("low")")));
    // A rejected duplicate leaves its effort recorded in seen.
    EXPECT_TRUE(seen.contains("low"));
}

TEST(ReadEffortSupportFlag, ReadsTheFormattedKey)
{
    // model_info is present but holds no flag, so it supplies nothing and the entry's own key is
    // the one read.
    auto const entry = json::parse(R"({"supports_medium_reasoning_effort":true,"model_info":{"x":1}})");
    // The key is built as supports_<effort>_reasoning_effort, and the result pairs the effort with
    // the flag.
    EXPECT_EQ(read_effort_support_flag(entry, "medium"), (std::pair<std::string, bool> { "medium", true }));
    // No key for "low" gives no value rather than false.
    EXPECT_FALSE(read_effort_support_flag(entry, "low"));
}

} // namespace

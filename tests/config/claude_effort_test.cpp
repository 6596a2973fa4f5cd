/*
 * Tests the Claude effort logic. apply_claude_efforts picks one level per reasoning model, writes
 * it as modelSettings.<id>.effortLevel in a settings document, and returns a map from id to each
 * level it wrote. undo_claude_efforts removes only values that still equal such a map. Each run
 * takes the map returned by the previous run, wrapped as Ownership, so the order under test is:
 * apply, possibly a user edit, re-apply with the previous record, then undo. Parameterised suites
 * cover the choice of level and the error texts for a malformed modelSettings. The lifecycle tests
 * follow one settings document through several runs.
 */
#include "config/claude_effort.hpp"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumetra::config::claude_effort_test {
namespace {

using nlohmann::json;
using provider::ModelMeta;

// A reasoning model; `levels` becomes `supported_reasoning_levels` as objects with an `effort`.
ModelMeta model(std::string id, std::vector<std::string> const& levels = {}, std::optional<std::string> fallback = {},
    std::map<std::string, bool> flags = {})
{
    // Each level becomes an object whose description and effort are both the level name. An empty
    // list writes no key at all, which the code treats unlike an empty array: model("m") gets
    // medium (NoLevelsNoFlagsMeansMedium), while an explicit [] supports nothing
    // (EmptyLevelsSupportNothing).
    ModelMeta meta;
    meta.id = std::move(id);
    if (!levels.empty()) {
        json array = json::array();
        for (auto const& level : levels)
            array.push_back({ { "description", level }, { "effort", level } });
        meta.catalog_fields["supported_reasoning_levels"] = array;
    }
    if (fallback)
        meta.catalog_fields["default_reasoning_level"] = *fallback;
    meta.effort_support = std::move(flags);
    return meta;
}

ModelMeta with_fields(ModelMeta meta, json const& fields)
{
    // update overwrites top-level keys, so a field given here replaces whatever model() wrote.
    // Cases use this to install malformed values, such as a non-array level list or a numeric
    // default.
    meta.catalog_fields.update(fields);
    return meta;
}

ModelMeta without_reasoning(ModelMeta meta)
{
    // A disabled model gets no level whatever its list and default say; see the ReasoningDisabled
    // case.
    meta.reasoning_disabled = true;
    return meta;
}

Ownership record(json generated)
{
    // Wraps the map a previous apply returned, so it can be handed to the next apply or undo as
    // that run's record.
    return Ownership { std::move(generated) };
}

struct ChoiceCase {
    std::string_view name;
    ModelMeta meta;
    std::optional<std::string_view> expected; // None: the model gets no level.
};

class EffortChoice : public testing::TestWithParam<ChoiceCase> { };

TEST_P(EffortChoice, SetsAndRecordsTheChosenLevel)
{
    auto const& [name, meta, expected] = GetParam();
    // Each choice runs on empty settings with an empty record, so nothing the user owns can
    // interfere with the level picked.
    json settings = json::object();
    auto generated = apply_claude_efforts(settings, { meta }, Ownership {});
    ASSERT_TRUE(generated) << generated.error();
    if (!expected) {
        // Without a level, not even an empty modelSettings object may appear.
        EXPECT_EQ(settings, json::object()) << "no modelSettings without a level";
        EXPECT_EQ(*generated, json::object());
        return;
    }
    EXPECT_EQ(settings, (json { { "modelSettings", { { meta.id, { { "effortLevel", *expected } } } } } }));
    EXPECT_EQ(*generated, (json { { meta.id, *expected } }));
}

// The cases trace one rule. The default is used if it is one of low, medium, high or xhigh and is
// supported; otherwise medium, if supported; otherwise the first supported one of those four;
// otherwise no level. A false flag refuses a level even when it is listed, and a true flag never
// adds one. For example, {low, medium, xhigh} with default xhigh flagged false gives medium, but
// {low, high, xhigh} gives low. Level elements count only as objects with a string effort,
// compared byte for byte.
INSTANTIATE_TEST_SUITE_P(Cases, EffortChoice,
    testing::Values(ChoiceCase { "DefaultAmongLevels", model("m", { "low", "medium", "high" }, "high"), "high" },
        ChoiceCase { "FirstWithoutMedium", model("m", { "low", "high" }), "low" },
        ChoiceCase { "HighBeforeXhigh", model("m", { "high", "xhigh" }), "high" },
        ChoiceCase { "UncandidateDefaultFallsToMedium", model("m", { "minimal", "medium" }, "minimal"), "medium" },
        ChoiceCase { "MediumRefusedByFlag", model("m", {}, {}, { { "medium", false } }), "low" },
        ChoiceCase { "NoLevelsNoFlagsMeansMedium", model("m"), "medium" },
        ChoiceCase { "EmptyLevelsSupportNothing",
            with_fields(model("m", {}, {}, { { "low", true }, { "medium", true } }),
                { { "supported_reasoning_levels", json::array() } }),
            std::nullopt },
        ChoiceCase { "XhighDefaultWhenSupported", model("m", { "low", "high", "xhigh" }, "xhigh"), "xhigh" },
        ChoiceCase { "XhighDefaultRefusedFallsToMedium",
            model("m", { "low", "medium", "xhigh" }, "xhigh", { { "xhigh", false } }), "medium" },
        ChoiceCase { "XhighDefaultRefusedFallsToFirst",
            model("m", { "low", "high", "xhigh" }, "xhigh", { { "xhigh", false } }), "low" },
        ChoiceCase { "TrueFlagDoesNotAddALevel", model("m", { "high" }, {}, { { "low", true } }), "high" },
        ChoiceCase { "NeverChosenEfforts", model("m", { "none", "minimal", "max", "ultra" }, "max"), std::nullopt },
        ChoiceCase { "ReasoningDisabled", without_reasoning(model("m", { "low", "high" }, "high")), std::nullopt },
        ChoiceCase { "OddLevelElementsNeverMatch",
            with_fields(model("m"),
                { { "supported_reasoning_levels",
                    json::array(
                        { "low", { { "effort", 5 } }, { { "name", "medium" } }, { { "effort", "high" } } }) } }),
            "high" },
        ChoiceCase { "LevelsThatAreNotAnArrayAreAbsent",
            with_fields(model("m"), { { "supported_reasoning_levels", "low" } }), "medium" },
        ChoiceCase { "DefaultThatIsNotText",
            with_fields(model("m", { "low", "medium", "high" }), { { "default_reasoning_level", 3 } }), "medium" },
        ChoiceCase { "EffortComparedByteForByte", model("m", { "High", "LOW" }, "High"), std::nullopt }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(EffortSupported, AFalseFlagWinsOverTheList)
{
    // The span views the json array's own storage, so levels must outlive it; get_ref throws
    // unless levels really is an array.
    json const levels = json::array({ { { "effort", "high" } } });
    auto const& array = levels.get_ref<json::array_t const&>();
    std::span<json const> const span(array.data(), array.size());
    // A nullopt list means nothing is listed, so any effort not flagged false is supported, even
    // ultra. An empty span supports nothing, and a false flag wins over a listing.
    EXPECT_TRUE(effort_supported(model("m"), span, "high"));
    EXPECT_FALSE(effort_supported(model("m", {}, {}, { { "high", false } }), span, "high"));
    EXPECT_FALSE(effort_supported(model("m", {}, {}, { { "low", true } }), span, "low"));
    EXPECT_TRUE(effort_supported(model("m"), std::nullopt, "ultra"));
    EXPECT_FALSE(effort_supported(model("m"), std::span<json const>(), "low"));
}

// One model through the rows of its life: first apply, a user's edit, a re-apply with other metadata,
// and a reset, with the user's own levels and keys left alone throughout.
TEST(EffortLifecycle, FollowsTheStateTable)
{
    // mine already holds the user's own level, and alpha has a key of its own that must survive
    // every run; theme stands for settings outside modelSettings.
    json settings = json::parse(R"({
        "modelSettings": {
            "mine": {"effortLevel": "max"},
            "alpha": {"temperature": 0.5}
        },
        "theme": "dark"
    })");
    std::vector<ModelMeta> const first
        = { model("alpha", { "low", "medium", "high" }, "high"), model("beta"), model("mine"), model("gone") };

    // With an empty record, a model that already has an effortLevel keeps it and is left out of
    // the returned map, which is why mine is absent while alpha gets its default high merged
    // beside temperature.
    auto applied = apply_claude_efforts(settings, first, Ownership {});
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(*applied, json::parse(R"({"alpha": "high", "beta": "medium", "gone": "medium"})"));
    EXPECT_EQ(settings["modelSettings"], json::parse(R"({
        "alpha": {"effortLevel": "high", "temperature": 0.5},
        "beta": {"effortLevel": "medium"},
        "gone": {"effortLevel": "medium"},
        "mine": {"effortLevel": "max"}
    })"));

    // The user picks a level for beta; gamma is new; gone is no longer offered; alpha's default moved.
    settings["modelSettings"]["beta"]["effortLevel"] = "low";
    std::vector<ModelMeta> const second
        = { model("alpha", { "low", "medium", "high" }, "low"), model("beta"), model("mine"), model("gamma") };
    // Against the record, beta's low no longer equals the recorded medium, so it is the user's and
    // is dropped from the record. gone still equals its record and is no longer offered, so its
    // level and its then-empty entry go. alpha still equals the recorded high, so it follows the
    // new default to low.
    auto reapplied = apply_claude_efforts(settings, second, record(*applied));
    ASSERT_TRUE(reapplied) << reapplied.error();
    EXPECT_EQ(*reapplied, json::parse(R"({"alpha": "low", "gamma": "medium"})"));
    EXPECT_EQ(settings["modelSettings"], json::parse(R"({
        "alpha": {"effortLevel": "low", "temperature": 0.5},
        "beta": {"effortLevel": "low"},
        "gamma": {"effortLevel": "medium"},
        "mine": {"effortLevel": "max"}
    })"));

    // Undo with the latest record strips alpha's level but keeps temperature, drops gamma's entry
    // once it is empty, and leaves beta, mine and theme alone.
    ASSERT_TRUE(undo_claude_efforts(settings, record(*reapplied)));
    EXPECT_EQ(settings, json::parse(R"({
        "modelSettings": {
            "alpha": {"temperature": 0.5},
            "beta": {"effortLevel": "low"},
            "mine": {"effortLevel": "max"}
        },
        "theme": "dark"
    })"));
}

TEST(EffortLifecycle, SecondApplyWithTheSameModelsChangesNothing)
{
    json settings = json::parse(R"({"modelSettings": {"beta": {"effortLevel": "xhigh"}}})");
    // alpha lists high and xhigh with no default, so it gets high; beta keeps the user's xhigh;
    // gamma gets medium. Re-applying the first record must change neither the settings nor the
    // record.
    std::vector<ModelMeta> const models = { model("alpha", { "high", "xhigh" }), model("beta"), model("gamma") };
    auto first = apply_claude_efforts(settings, models, Ownership {});
    ASSERT_TRUE(first);
    json const after_first = settings;
    auto second = apply_claude_efforts(settings, models, record(*first));
    ASSERT_TRUE(second);
    EXPECT_EQ(settings, after_first);
    EXPECT_EQ(*second, *first);
}

TEST(EffortLifecycle, NullLevelIsTheUsersChoice)
{
    // A present but null effortLevel counts as the user's choice: apply writes nothing over it and
    // records nothing, and undo leaves it because null does not equal the recorded medium.
    json settings = json::parse(R"({"modelSettings": {"m": {"effortLevel": null}}})");
    auto generated = apply_claude_efforts(settings, { model("m") }, Ownership {});
    ASSERT_TRUE(generated);
    EXPECT_EQ(*generated, json::object());
    EXPECT_TRUE(settings["modelSettings"]["m"]["effortLevel"].is_null());
    // A record from an earlier run that set "medium" does not take the user's null away either.
    ASSERT_TRUE(undo_claude_efforts(settings, record({ { "m", "medium" } })));
    EXPECT_EQ(settings, json::parse(R"({"modelSettings": {"m": {"effortLevel": null}}})"));
}

TEST(EffortLifecycle, EmptyModelSettingsStaysUntilARecordedRunRemovesIt)
{
    json settings = json::parse(R"({"modelSettings": {}})");
    std::vector<ModelMeta> const silent = { without_reasoning(model("m")) };
    // With an empty record and nothing to write, the empty modelSettings the user wrote is left as
    // it is.
    ASSERT_TRUE(apply_claude_efforts(settings, silent, Ownership {}));
    EXPECT_EQ(settings, json::parse(R"({"modelSettings": {}})"));

    // With a non-empty record, even one for another model, a run that leaves modelSettings empty
    // removes the key altogether.
    ASSERT_TRUE(apply_claude_efforts(settings, silent, record({ { "other", "low" } })));
    EXPECT_EQ(settings, json::object());

    settings = json::parse(R"({"modelSettings": {}})");
    // Here the same empty object is filled instead, because the model has a level to write.
    auto generated = apply_claude_efforts(settings, { model("m") }, record({ { "other", "low" } }));
    ASSERT_TRUE(generated);
    EXPECT_EQ(settings, json::parse(R"({"modelSettings": {"m": {"effortLevel": "medium"}}})"));
}

TEST(EffortUndo, RemovesOnlyWhatStillEqualsTheRecord)
{
    // Each entry tests one rule: undo removes effortLevel only where it equals the recorded value
    // exactly, and then drops the entry if nothing else is left in it. Non-object entries,
    // unrecorded ids and recorded ids with no entry are passed over.
    json settings = json::parse(R"({
        "modelSettings": {
            "empty": {},
            "kept": {"effortLevel": "high", "note": "x"},
            "changed": {"effortLevel": "low"},
            "text": "not an entry",
            "number": {"effortLevel": 1.0},
            "integer": {"effortLevel": 1},
            "nested": {"effortLevel": {"a": [1, 2]}},
            "unrecorded": {"effortLevel": "medium"}
        }
    })");
    Ownership const owned = record(json::parse(R"({
        "empty": "medium",
        "kept": "high",
        "changed": "medium",
        "text": "low",
        "number": 1,
        "integer": 1,
        "nested": {"a": [1, 2]},
        "missing": "low"
    })"));
    // number keeps 1.0 against a recorded integer 1 while integer's 1 is removed, so the
    // comparison tells float from integer. nested is removed because its object equals the record.
    ASSERT_TRUE(undo_claude_efforts(settings, owned));
    EXPECT_EQ(settings["modelSettings"], json::parse(R"({
        "kept": {"note": "x"},
        "changed": {"effortLevel": "low"},
        "text": "not an entry",
        "number": {"effortLevel": 1.0},
        "unrecorded": {"effortLevel": "medium"}
    })"));
    // The kept value must stay a float, not be rewritten as the integer it resembles.
    EXPECT_TRUE(settings["modelSettings"]["number"]["effortLevel"].is_number_float());
}

struct FailureCase {
    std::string_view name;
    std::string_view settings;
    bool empty_record;
    bool disabled_model;
    std::optional<std::string_view> error; // None: succeeds.
};

class EffortFailure : public testing::TestWithParam<FailureCase> { };

TEST_P(EffortFailure, ReportsTheShapeOfModelSettings)
{
    auto const& [name, text, empty_record, disabled_model, error] = GetParam();
    json settings = json::parse(text);
    // A non-empty record holds m at medium; an empty record lets the cases show which checks run
    // even when no earlier run is known.
    Ownership const previous = empty_record ? Ownership {} : record({ { "m", "medium" } });
    ModelMeta meta = model("m");
    meta.reasoning_disabled = disabled_model;
    auto result = apply_claude_efforts(settings, { meta }, previous);
    if (!error) {
        EXPECT_TRUE(result) << result.error();
        return;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), *error);
}

// A modelSettings that is not an object fails whatever the record or model, even null with a
// disabled model. A non-object entry fails only for a model that will get a level; a disabled
// model never touches its entry.
INSTANTIATE_TEST_SUITE_P(Cases, EffortFailure,
    testing::Values(FailureCase { "TextWithEmptyRecord", R"({"modelSettings": "x"})", true, false,
                        "Claude modelSettings must be an object" },
        FailureCase {
            "TextWithRecord", R"({"modelSettings": "x"})", false, false, "Claude modelSettings must be an object" },
        FailureCase {
            "NullWithEmptyRecord", R"({"modelSettings": null})", true, true, "Claude modelSettings must be an object" },
        FailureCase { "EntryOfReasoningModel", R"({"modelSettings": {"m": "x"}})", true, false,
            "Claude modelSettings entry must be an object" },
        FailureCase { "NullEntryOfReasoningModel", R"({"modelSettings": {"m": null}})", true, false,
            "Claude modelSettings entry must be an object" },
        FailureCase { "EntryOfModelWithoutReasoning", R"({"modelSettings": {"m": "x"}})", true, true, std::nullopt }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(EffortUndo, EmptyRecordAcceptsAnyModelSettings)
{
    json settings = json::parse(R"({"modelSettings": "x"})");
    // An empty record gives undo nothing to remove, so it accepts any modelSettings. A non-empty
    // record must fail and leave the settings exactly as they were.
    EXPECT_TRUE(undo_claude_efforts(settings, Ownership {}));
    auto failed = undo_claude_efforts(settings, record({ { "m", "low" } }));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Claude modelSettings must be an object");
    EXPECT_EQ(settings, json::parse(R"({"modelSettings": "x"})"));
}

} // namespace
} // namespace lumetra::config::claude_effort_test

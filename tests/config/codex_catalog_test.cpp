/*
 * Tests the Codex catalog builder. catalog_model_ids puts the chosen model first and then the
 * other ids, trimmed, with blanks and repeats dropped. build_codex_catalog builds one entry per id
 * from the defaults, the first template entry with that slug and the first provider ModelMeta with
 * that id. It forces the identity keys, filters and sorts reasoning levels, and prints sorted-key,
 * two-space JSON, counting entries left with the default context window. CodexCatalogPrinter
 * yields the same text in pieces. EntryLayouts::Used prints an entry from a layout where it fits,
 * and must match EntryLayouts::Unused, which prints key by key; a large generated catalog pins the
 * text by size and digest.
 */
#include "config/codex_catalog.hpp"

#include <cctype>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/sha256.hpp"

namespace lumetra::config::codex_catalog_test {
namespace {

using nlohmann::json;
using provider::ModelMeta;

// The id goes into the entry's slug, catalog_fields are the provider's keys, and effort_support
// holds the per-effort flags.
ModelMeta record(std::string id, json fields = json::object(), std::map<std::string, bool> support = {},
    bool reasoning_disabled = false)
{
    ModelMeta meta;
    meta.id = std::move(id);
    meta.catalog_fields = std::move(fields);
    meta.effort_support = std::move(support);
    meta.reasoning_disabled = reasoning_disabled;
    return meta;
}

// The description marks where a level came from, so tests can tell template levels that survived
// from provider or added ones.
json levels(std::vector<std::string> const& efforts, std::string_view description = "from template")
{
    json array = json::array();
    for (auto const& effort : efforts)
        array.push_back({ { "effort", effort }, { "description", description } });
    return array;
}

std::vector<std::string> efforts_of(json const& entry)
{
    std::vector<std::string> efforts;
    // at() throws on a level without a string effort, so this is only called on lists the builder
    // already filtered.
    for (auto const& level : entry.at("supported_reasoning_levels"))
        efforts.push_back(level.at("effort").get<std::string>());
    return efforts;
}

json template_of(std::vector<json> entries)
{
    return json { { "models", json(std::move(entries)) } };
}

// Builds and parses the catalog of one or more ids; the catalog must build.
struct Built {
    json document;
    CodexCatalog catalog;
    json const& entry(std::size_t index) const { return document.at("models").at(index); }
};

// EXPECT rather than ASSERT lets the test go on after a failed build. A later entry() call on the
// empty document then throws, and gtest reports that as a failure.
Built build(std::string_view model, std::vector<std::string> const& ids, std::optional<json> const& template_catalog,
    std::vector<ModelMeta> const& models)
{
    auto catalog = build_codex_catalog(model, ids, template_catalog, models);
    EXPECT_TRUE(catalog) << catalog.error();
    if (!catalog)
        return {};
    return Built { json::parse(catalog->text), *catalog };
}

TEST(CatalogModelIds, TrimsDropsBlanksAndKeepsFirstOccurrences)
{
    // The chosen id is trimmed of a tab and U+3000 as well as spaces and placed first. Later
    // repeats of it and of m2 are dropped, and so are blank ids. A blank chosen id leaves the
    // given order as it is.
    EXPECT_EQ(catalog_model_ids("  m1\t", { "m2", "m1", "", " \u3000", "m2", "m3 " }),
        (std::vector<std::string> { "m1", "m2", "m3" }));
    EXPECT_EQ(catalog_model_ids(" ", { "b", "a" }), (std::vector<std::string> { "b", "a" }));
    EXPECT_TRUE(catalog_model_ids(" ", { "", "\n" }).empty());
}

TEST(CodexCatalog, ChosenModelFirstAndRepeatsDropped)
{
    auto const built = build(" m1 ", { "m2", "m1", "", "m2" }, std::nullopt, {});
    // priority is the entry's position in the output, so the chosen model always has 0.
    EXPECT_EQ(built.catalog.model_count, 2U);
    ASSERT_EQ(built.document.at("models").size(), 2U);
    EXPECT_EQ(built.entry(0)["slug"], "m1");
    EXPECT_EQ(built.entry(0)["priority"], 0);
    EXPECT_EQ(built.entry(1)["slug"], "m2");
    EXPECT_EQ(built.entry(1)["priority"], 1);
}

TEST(CodexCatalog, FailsWithoutAnyModel)
{
    auto const catalog = build_codex_catalog("  ", { "", " " }, std::nullopt, {});
    ASSERT_FALSE(catalog);
    EXPECT_EQ(catalog.error(), "Codex catalog requires a model");
}

TEST(CodexCatalog, FailsOnTextThatCannotBePrinted)
{
    // \xff cannot be printed as UTF-8, so serialization fails and the whole build fails with it.
    auto const catalog = build_codex_catalog("bad\xff", {}, std::nullopt, {});
    ASSERT_FALSE(catalog);
    EXPECT_EQ(catalog.error(), "Cannot serialize Codex catalog");
}

// Without a template or a provider record the entry is the defaults with its identity filled in,
// in exactly this text: keys sorted, two-space indentation, one final newline.
TEST(CodexCatalog, DefaultsAloneGiveTheFullEntry)
{
    auto const catalog = build_codex_catalog("m1", {}, std::nullopt, {});
    ASSERT_TRUE(catalog) << catalog.error();
    EXPECT_EQ(catalog->model_count, 1U);
    // No window came from anywhere, so the single entry is counted as using the default 32768.
    EXPECT_EQ(catalog->default_context_count, 1U);
    EXPECT_EQ(catalog->text, R"json({
  "models": [
    {
      "apply_patch_tool_type": null,
      "availability_nux": null,
      "base_instructions": "You are a coding assistant. Help the user complete software tasks accurately. Inspect relevant files, make focused changes, and verify the result. Use the tools provided by the client and do not claim unsupported capabilities.",
      "context_window": 32768,
      "default_reasoning_level": null,
      "default_verbosity": null,
      "description": "m1 (via Lumetra)",
      "display_name": "m1",
      "experimental_supported_tools": [],
      "input_modalities": [
        "text"
      ],
      "max_context_window": 32768,
      "priority": 0,
      "shell_type": "shell_command",
      "slug": "m1",
      "support_verbosity": false,
      "supported_in_api": true,
      "supported_reasoning_levels": [],
      "supports_parallel_tool_calls": false,
      "supports_reasoning_summaries": false,
      "truncation_policy": {
        "limit": 10000,
        "mode": "tokens"
      },
      "upgrade": null,
      "visibility": "list"
    }
  ]
}
)json");
    // Pins the byte length of the default instructions as well as their text above.
    EXPECT_EQ(DEFAULT_BASE_INSTRUCTIONS.size(), 226U);
}

TEST(CodexCatalog, TemplateValuesStayButIdentityAndFixedKeysAreForced)
{
    json const entry = {
        { "slug", "m1" },
        { "visibility", "hide" },
        { "priority", 7 },
        { "description", "Codex's own words" },
        { "base_instructions", "Template instructions." },
        { "shell_type", "local" },
        { "upgrade", "m2" },
        { "availability_nux", { { "message", "new" } } },
        { "supported_in_api", false },
        { "codex_only_key", { { "z", 1 }, { "a", 2 } } },
    };
    // The first entry with the slug wins; non-objects and non-string slugs are passed over.
    json const catalog = template_of(
        { json("m1"), json { { "slug", 5 } }, entry, json { { "slug", "m1" }, { "shell_type", "second" } } });
    auto const built = build("x", { "m1" }, catalog, {});
    // The chosen x comes first, so m1 is entry 1 and gets priority 1 rather than the template's 7.
    // visibility, description, upgrade, availability_nux and supported_in_api are forced, while
    // base_instructions, shell_type and unknown keys keep the template's values.
    json const& result = built.entry(1);
    EXPECT_EQ(result["visibility"], "list");
    EXPECT_EQ(result["priority"], 1);
    EXPECT_EQ(result["description"], "m1 (via Lumetra)");
    EXPECT_EQ(result["base_instructions"], "Template instructions.");
    EXPECT_EQ(result["shell_type"], "local");
    EXPECT_TRUE(result["upgrade"].is_null());
    EXPECT_TRUE(result["availability_nux"].is_null());
    EXPECT_EQ(result["supported_in_api"], true);
    EXPECT_EQ(result["codex_only_key"], (json { { "a", 2 }, { "z", 1 } }));
    EXPECT_EQ(built.entry(0)["shell_type"], "shell_command") << "x has no template entry";
}

TEST(CodexCatalog, ProviderFieldsWinOverTheTemplate)
{
    json const catalog = template_of({ json {
        { "slug", "m1" },
        { "display_name", "Template Name" },
        { "support_verbosity", false },
        { "default_verbosity", "low" },
        { "input_modalities", { "text", "image" } },
    } });
    // The provider's display_name and support_verbosity replace the template's. Template keys the
    // provider leaves out, such as default_verbosity and input_modalities, stay. The provider
    // description still gets the suffix.
    auto const built = build("m1", {}, catalog,
        { record("m1",
            { { "display_name", "Provider Name" }, { "support_verbosity", true },
                { "description", "Provider words" } }) });
    json const& result = built.entry(0);
    EXPECT_EQ(result["display_name"], "Provider Name");
    EXPECT_EQ(result["support_verbosity"], true);
    EXPECT_EQ(result["default_verbosity"], "low");
    EXPECT_EQ(result["input_modalities"], (json { "text", "image" }));
    EXPECT_EQ(result["description"], "Provider words (via Lumetra)");
}

TEST(CodexCatalog, TemplateOfTheWrongShapeIsIgnored)
{
    // A top-level array, models given as an object, plain text, and a models list without m1 all
    // count as no template, so the default shell_type stays.
    for (json const& catalog : { json::array(), json { { "models", { { "slug", "m1" } } } }, json("text"),
             json { { "models", json::array({ json { { "slug", "other" }, { "shell_type", "x" } } }) } } }) {
        auto const built = build("m1", {}, catalog, {});
        EXPECT_EQ(built.entry(0)["shell_type"], "shell_command") << catalog.dump();
    }
}

struct DisplayCase {
    std::string_view name;
    json display_name; // from the provider; null: the key is not given
    json description; // from the provider; null: the key is not given
    std::string_view expected_name;
    std::string_view expected_description;
};

class CatalogDisplayName : public testing::TestWithParam<DisplayCase> { };

TEST_P(CatalogDisplayName, FallsBackToTheId)
{
    auto const& param = GetParam();
    json fields = json::object();
    if (!param.display_name.is_null())
        fields["display_name"] = param.display_name;
    if (!param.description.is_null())
        fields["description"] = param.description;
    // display_name is used only if it is a non-empty string, and even a blank one is kept
    // untrimmed. description falls back to the display name and then to the id, always with the
    // suffix, so a name of one space gives a description beginning with two spaces.
    auto const built = build("m1", {}, std::nullopt, { record("m1", fields) });
    EXPECT_EQ(built.entry(0)["display_name"], param.expected_name);
    EXPECT_EQ(built.entry(0)["description"], param.expected_description);
}

INSTANTIATE_TEST_SUITE_P(Cases, CatalogDisplayName,
    testing::Values(DisplayCase { "Missing", nullptr, nullptr, "m1", "m1 (via Lumetra)" },
        DisplayCase { "Empty", "", nullptr, "m1", "m1 (via Lumetra)" },
        DisplayCase { "NotText", 5, nullptr, "m1", "m1 (via Lumetra)" },
        DisplayCase { "BlankIsKeptUntrimmed", " ", nullptr, " ", "  (via Lumetra)" },
        DisplayCase { "NamedWithDescription", "Model One", "Fast", "Model One", "Fast (via Lumetra)" },
        DisplayCase { "DescriptionNotText", "Model One", 3, "Model One", "Model One (via Lumetra)" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(CodexCatalog, ProviderWithoutLevelsAddsTheMissingEffortsThenFiltersAndSorts)
{
    json const catalog = template_of({ json { { "slug", "m1" },
        { "supported_reasoning_levels",
            json::array({ { { "effort", "high" }, { "description", "Deep" } },
                { { "effort", "low" }, { "description", "Quick" } },
                { { "effort", "medium" }, { "description", "Balanced" } } }) } } });
    // The provider gives no levels, so the template's levels are completed with each missing
    // effort, described by its own name. Efforts flagged false (here xhigh) are then dropped and
    // the rest sorted by rank. Template descriptions survive for low, medium and high, and medium
    // becomes the default because it is listed.
    auto const built = build("m1", {}, catalog, { record("m1", json::object(), { { "xhigh", false } }) });
    json const& result = built.entry(0);
    EXPECT_EQ(
        efforts_of(result), (std::vector<std::string> { "none", "minimal", "low", "medium", "high", "max", "ultra" }));
    json const& list = result["supported_reasoning_levels"];
    EXPECT_EQ(list[0]["description"], "none");
    EXPECT_EQ(list[2]["description"], "Quick");
    EXPECT_EQ(list[3]["description"], "Balanced");
    EXPECT_EQ(list[4]["description"], "Deep");
    EXPECT_EQ(list[6]["description"], "ultra");
    EXPECT_EQ(result["default_reasoning_level"], "medium");
}

TEST(CodexCatalog, ProviderLevelsAreFilteredAndSortedButNotCompleted)
{
    json const provider_levels = json::array(
        { { { "effort", "high" }, { "description", "H" } }, { { "effort", "turbo" }, { "description", "T" } },
            json("low"), { { "effort", 3 } }, { { "effort", "minimal" }, { "description", "M" } },
            { { "effort", "low" }, { "description", "L" } }, { { "effort", "max" }, { "description", "X" } } });
    // Provider levels are taken as the list: non-objects and non-string efforts are dropped, max
    // is dropped by its false flag, and nothing is added. turbo has no rank, so it sorts last;
    // with no medium the default is the first remaining level, minimal.
    auto const built = build("m1", {}, std::nullopt,
        { record(
            "m1", { { "supported_reasoning_levels", provider_levels } }, { { "max", false }, { "high", true } }) });
    EXPECT_EQ(efforts_of(built.entry(0)), (std::vector<std::string> { "minimal", "low", "high", "turbo" }));
    EXPECT_EQ(built.entry(0)["default_reasoning_level"], "minimal");
}

TEST(CodexCatalog, UnknownEffortSortsLastWhenNothingIsFiltered)
{
    // A record with no levels completes the template list. Both unknown efforts sort after the
    // eight known ones and keep their relative order, and turbo and Turbo stay apart because case
    // counts.
    json const catalog = template_of(
        { json { { "slug", "m1" }, { "supported_reasoning_levels", levels({ "turbo", "medium", "Turbo" }) } } });
    auto const built = build("m1", {}, catalog, { record("m1") });
    EXPECT_EQ(efforts_of(built.entry(0)),
        (std::vector<std::string> {
            "none", "minimal", "low", "medium", "high", "xhigh", "max", "ultra", "turbo", "Turbo" }));
}

TEST(CodexCatalog, ReasoningDisabledEmptiesTheLevels)
{
    // With reasoning off and no provider levels, the template's levels and default are cleared,
    // summaries are turned off, and the default summary becomes none.
    json const catalog = template_of({ json { { "slug", "m1" }, { "supports_reasoning_summaries", true },
        { "default_reasoning_level", "low" }, { "supported_reasoning_levels", levels({ "low", "high" }) } } });
    auto const built = build("m1", {}, catalog, { record("m1", json::object(), {}, true) });
    json const& result = built.entry(0);
    EXPECT_EQ(result["supported_reasoning_levels"], json::array());
    EXPECT_EQ(result["supports_reasoning_summaries"], false);
    EXPECT_EQ(result["default_reasoning_summary"], "none");
    EXPECT_TRUE(result["default_reasoning_level"].is_null());
}

TEST(CodexCatalog, ReasoningDisabledKeepsLevelsTheProviderNamed)
{
    // Provider levels survive a disabled model, and in that case no default_reasoning_summary key
    // is added.
    auto const built = build(
        "m1", {}, std::nullopt, { record("m1", { { "supported_reasoning_levels", levels({ "low" }) } }, {}, true) });
    EXPECT_EQ(efforts_of(built.entry(0)), (std::vector<std::string> { "low" }));
    EXPECT_FALSE(built.entry(0).contains("default_reasoning_summary"));
}

TEST(CodexCatalog, WithoutAProviderRecordTemplateLevelsStayAsTheyAre)
{
    // No record means no completion or filtering, so even the odd string element stays. The
    // default becomes the first level's effort, high.
    json const template_levels = json::array({ { { "effort", "high" } }, json("odd"), { { "effort", "low" } } });
    json const catalog = template_of({ json { { "slug", "m1" }, { "supported_reasoning_levels", template_levels } } });
    auto const built = build("m1", {}, catalog, {});
    EXPECT_EQ(built.entry(0)["supported_reasoning_levels"], template_levels);
    EXPECT_EQ(built.entry(0)["default_reasoning_level"], "high");
}

struct DefaultLevelCase {
    std::string_view name;
    json levels;
    json current;
    json expected;
};

class CatalogDefaultLevel : public testing::TestWithParam<DefaultLevelCase> { };

// The levels come from the template (no provider record), so they are taken as they stand.
TEST_P(CatalogDefaultLevel, IsKeptOnlyWhenListed)
{
    auto const& param = GetParam();
    json const catalog = template_of({ json { { "slug", "m1" }, { "supported_reasoning_levels", param.levels },
        { "default_reasoning_level", param.current } } });
    auto const built = build("m1", {}, catalog, {});
    EXPECT_EQ(built.entry(0)["default_reasoning_level"], param.expected);
}

// The default is kept only if an element's effort equals it byte for byte. Otherwise medium is
// chosen when listed, or else the first element's effort. It is null when the list is empty, not
// an array, or starts with a non-object, as FirstLevelNotAnObject shows even though a later
// element has an effort.
INSTANTIATE_TEST_SUITE_P(Cases, CatalogDefaultLevel,
    testing::Values(DefaultLevelCase { "UnlistedFallsToFirst", levels({ "low", "high" }), "minimal", "low" },
        DefaultLevelCase { "UnlistedPrefersMedium", levels({ "low", "medium", "high" }), "minimal", "medium" },
        DefaultLevelCase { "ListedStays", levels({ "low", "medium", "high" }), "high", "high" },
        DefaultLevelCase { "NotTextPrefersMedium", levels({ "low", "medium" }), 4, "medium" },
        DefaultLevelCase { "NoLevels", json::array(), "high", nullptr },
        DefaultLevelCase { "LevelsNotAnArray", json("high"), "high", nullptr },
        DefaultLevelCase {
            "FirstLevelNotAnObject", json::array({ json("low"), json { { "effort", "high" } } }), "minimal", nullptr },
        DefaultLevelCase { "CaseMatters", levels({ "low", "High" }), "high", "low" }),
    [](auto const& info) { return std::string(info.param.name); });

struct WindowCase {
    std::string_view name;
    json template_window; // null: not in the template
    json template_maximum; // null: not in the template
    json provider_window; // null: the provider does not give the key
    bool has_record;
    json expected_window;
    json expected_maximum;
    bool counted;
};

class CatalogContextWindow : public testing::TestWithParam<WindowCase> { };

TEST_P(CatalogContextWindow, FallsBackToTheDefault)
{
    auto const& param = GetParam();
    json entry = { { "slug", "m1" } };
    if (!param.template_window.is_null())
        entry["context_window"] = param.template_window;
    if (!param.template_maximum.is_null())
        entry["max_context_window"] = param.template_maximum;
    std::vector<ModelMeta> models;
    if (param.has_record) {
        json fields = json::object();
        if (!param.provider_window.is_null())
            fields["context_window"] = param.provider_window;
        models.push_back(record("m1", fields));
    }
    auto const built = build("m1", {}, template_of({ entry }), models);
    EXPECT_EQ(built.entry(0)["context_window"], param.expected_window);
    EXPECT_EQ(built.entry(0)["max_context_window"], param.expected_maximum);
    EXPECT_EQ(built.catalog.default_context_count, param.counted ? 1U : 0U);
}

// A window counts only as a positive integer, so 0, text and the float 1000.0 are treated as
// missing. A provider record holding the key decides alone: a bad or zero provider value gives the
// default 32768 even over a template window of 200000 and a maximum of 400000. The maximum is kept
// only when it is an integer at least the window, otherwise it is set to the window (64000 becomes
// 128000). counted marks entries left with the default.
INSTANTIATE_TEST_SUITE_P(Cases, CatalogContextWindow,
    testing::Values(WindowCase { "TemplateZero", 0, nullptr, nullptr, false, 32768, 32768, true },
        WindowCase { "TemplateLarge", 200000, nullptr, nullptr, false, 200000, 200000, false },
        WindowCase { "TemplateWithLargerMaximum", 200000, 400000, nullptr, true, 200000, 400000, false },
        WindowCase { "SmallerMaximumRaised", 128000, 64000, nullptr, false, 128000, 128000, false },
        WindowCase { "TextMaximumReplaced", 128000, "big", nullptr, false, 128000, 128000, false },
        WindowCase { "NegativeMaximumReplaced", 128000, -1, nullptr, false, 128000, 128000, false },
        WindowCase { "FloatWindowIsNotSupplied", 1000.0, nullptr, nullptr, false, 32768, 32768, true },
        WindowCase { "ProviderWins", 200000, nullptr, 64000, true, 64000, 64000, false },
        WindowCase { "BadProviderValueIgnoresTemplate", 200000, 400000, "big", true, 32768, 32768, true },
        WindowCase { "ProviderZeroIgnoresTemplate", 200000, nullptr, 0, true, 32768, 32768, true },
        WindowCase { "RecordWithoutKeyUsesTemplate", 150000, nullptr, nullptr, true, 150000, 150000, false },
        WindowCase { "NeitherGivesIt", nullptr, nullptr, nullptr, true, 32768, 32768, true }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(CodexCatalog, CountsEveryDefaultedEntry)
{
    // Entries a and c have no window and are counted, giving 2. b's maximum of 90000 is below its
    // 100000 window, so it is raised to 100000.
    auto const built = build("a", { "b", "c" }, std::nullopt,
        { record("b", { { "context_window", 100000 }, { "max_context_window", 90000 } }) });
    EXPECT_EQ(built.catalog.model_count, 3U);
    EXPECT_EQ(built.catalog.default_context_count, 2U);
    EXPECT_EQ(built.entry(1)["max_context_window"], 100000);
}

TEST(CodexCatalog, KeysOfEveryEntryAreSortedAndTheTextEndsWithOneNewline)
{
    json const catalog = template_of({ json { { "slug", "m1" }, { "zeta", 1 }, { "Alpha", 2 }, { "_x", 3 } } });
    auto const built = build("m1", { "m2" }, catalog, { record("m2", { { "default_reasoning_summary", "auto" } }) });
    std::string const& text = built.catalog.text;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // The next-to-last byte must not be a newline, so exactly one newline ends the text.
    EXPECT_NE(text[text.size() - 2], '\n');
    // Keys at entry depth appear in byte order in the text.
    std::vector<std::string> keys;
    // Only keys at the entry's depth follow a newline, six spaces and a quote; deeper keys are
    // indented further. Every entry without such keys starts at apply_patch_tool_type, so that key
    // marks where a run of sorted keys begins.
    std::string const indent = "\n      \"";
    for (std::size_t at = text.find(indent); at != std::string::npos; at = text.find(indent, at + 1)) {
        std::size_t const start = at + indent.size();
        std::string key = text.substr(start, text.find('"', start) - start);
        if (key == "apply_patch_tool_type" && !keys.empty()) {
            EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
            keys.clear();
        }
        keys.push_back(std::move(key));
    }
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(built.entry(0)["Alpha"], 2);
    EXPECT_EQ(built.entry(1)["default_reasoning_summary"], "auto");
    // Entry 0 has the 22 default keys plus zeta, Alpha and _x, giving 25; entry 1 has the 22 plus
    // its provider's default_reasoning_summary, giving 23.
    EXPECT_EQ(built.entry(0).size(), 25U);
    EXPECT_EQ(built.entry(1).size(), 23U);
}

// A large catalog with every kind of source mixed in: ids with blanks and repeats, template
// entries with repeated, missing and non-string slugs, provider records with repeated ids, their
// own levels, context windows of every kind and reasoning switched off. Its text is pinned by
// digest, taken from the builder that searched the template and the records linearly for every id.
struct LargeCatalog {
    std::vector<std::string> ids;
    json template_catalog;
    std::vector<ModelMeta> models;
};

LargeCatalog large_catalog(int count)
{
    LargeCatalog large;
    json entries = json::array();
    for (int index = 0; index < count; ++index) {
        std::string const id = "vendor/model-" + std::to_string(index);
        large.ids.push_back(index % 11 == 0 ? " " + id + "\t" : id);
        if (index % 17 == 0)
            large.ids.push_back(id); // a repeat
        if (index % 23 == 0)
            large.ids.push_back(" ");
        if (index % 3 == 0) {
            json entry = { { "slug", id }, { "priority", 7 }, { "visibility", "hide" },
                { "description", "template " + std::to_string(index) },
                { "context_window", index % 9 == 0 ? json(0) : json(100000 + index) } };
            if (index % 6 == 0)
                entry["supported_reasoning_levels"] = levels({ "low", "turbo", "high" });
            if (index % 12 == 0)
                entry["base_instructions"] = "Template instructions " + std::to_string(index);
            entries.push_back(entry);
            // Only the first entry of a slug counts.
            entries.push_back({ { "slug", id }, { "display_name", "second " + std::to_string(index) } });
        }
        if (index % 5 == 0)
            entries.push_back({ { "slug", index }, { "display_name", "number slug" } });
        if (index % 4 == 0)
            continue; // no provider record
        json fields = json::object();
        if (index % 7 == 0)
            fields["display_name"] = "Model " + std::to_string(index);
        if (index % 8 == 1)
            fields["context_window"] = index % 16 == 1 ? json(-5) : json(200000 + index);
        if (index % 10 == 2)
            fields["supported_reasoning_levels"] = levels({ "xhigh", "minimal", "medium" }, "provider");
        if (index % 13 == 0)
            fields["description"] = "provider " + std::to_string(index);
        std::map<std::string, bool> support;
        if (index % 2 == 1)
            support["xhigh"] = false;
        if (index % 9 == 5)
            support["medium"] = true;
        large.models.push_back(record(id, fields, support, index % 15 == 14));
        if (index % 19 == 0)
            large.models.push_back(record(id, json { { "display_name", "later record" } }));
    }
    large.template_catalog = json { { "models", std::move(entries) }, { "other", "ignored" } };
    return large;
}

TEST(CodexCatalog, LargeCatalogTextIsUnchanged)
{
    LargeCatalog const large = large_catalog(3000);
    auto const catalog = build_codex_catalog("vendor/model-42", large.ids, large.template_catalog, large.models);
    ASSERT_TRUE(catalog) << catalog.error();
    EXPECT_EQ(catalog->model_count, 3000U);
    EXPECT_EQ(catalog->default_context_count, 2230U);
    // Neither text appears, so only the first template entry of a slug and the first provider
    // record of an id are used.
    EXPECT_EQ(catalog->text.find("second "), std::string::npos);
    EXPECT_EQ(catalog->text.find("later record"), std::string::npos);
    EXPECT_EQ(catalog->text.size(), 4563759U);
    // Printed entry by entry, it is what printing the whole document at once gives.
    EXPECT_EQ(json::parse(catalog->text).dump(2) + "\n", catalog->text);
    EXPECT_EQ(platform::sha256_hex(catalog->text), "77bf9a62ab60a22190e978664a84fa8020b8a026690877214fe5eabb6e1beef1");
}

// Printed a piece at a time, the catalog is the same text: the pieces joined are the whole.
TEST(CodexCatalogPrinter, PiecesJoinedAreTheWholeText)
{
    LargeCatalog const large = large_catalog(3000);
    // The whole text built at once is what the joined pieces must equal.
    auto const whole = build_codex_catalog("vendor/model-42", large.ids, large.template_catalog, large.models);
    ASSERT_TRUE(whole) << whole.error();
    // The printer reads the template where it is: an optional of its own that outlives it.
    std::optional<json> const template_catalog = large.template_catalog;
    auto printer = CodexCatalogPrinter::start("vendor/model-42", large.ids, template_catalog, large.models);
    ASSERT_TRUE(printer) << printer.error();
    std::string joined;
    std::string piece;
    int pieces = 0;
    while (!printer->done()) {
        piece.clear();
        // Each call appends at least the asked-for byte count, or whatever remains when it
        // finishes; the last piece may be shorter but never empty.
        auto const printed = printer->print_some(piece, 64 * 1024);
        ASSERT_TRUE(printed) << printed.error();
        EXPECT_FALSE(piece.empty());
        EXPECT_GE(piece.size(), printer->done() ? 1U : 64U * 1024U);
        joined += piece;
        ++pieces;
    }
    // 4563759 bytes in pieces of at least 65536 means at most 70 pieces, so more than 60 shows the
    // printing really was split.
    EXPECT_GT(pieces, 60);
    EXPECT_TRUE(joined == whole->text); // Not EXPECT_EQ: a difference of megabytes would be printed.
    EXPECT_EQ(platform::sha256_hex(joined), "77bf9a62ab60a22190e978664a84fa8020b8a026690877214fe5eabb6e1beef1");
    EXPECT_EQ(printer->model_count(), 3000U);
    EXPECT_EQ(printer->default_context_count(), 2230U);
}

TEST(CodexCatalogPrinter, NoModelFailsAtTheStart)
{
    std::optional<json> const none;
    std::vector<ModelMeta> const no_records;
    std::vector<std::string> const blank = { "" };
    // With every id blank after trimming, start fails at once instead of producing a printer.
    auto const printer = CodexCatalogPrinter::start(" ", blank, none, no_records);
    ASSERT_FALSE(printer);
    EXPECT_EQ(printer.error(), "Codex catalog requires a model");
}

// An entry that cannot be printed ends the printing: that piece and every later call fail.
TEST(CodexCatalogPrinter, AnEntryThatCannotBePrintedEndsThePrinting)
{
    std::optional<json> const none;
    std::vector<ModelMeta> const no_records;
    std::vector<std::string> const ids = { "m1", "bad\xff", "m3" };
    auto printer = CodexCatalogPrinter::start("m1", ids, none, no_records);
    ASSERT_TRUE(printer) << printer.error();
    std::string piece;
    // The catalog's start and the first entry.
    ASSERT_TRUE(printer->print_some(piece, 20));
    EXPECT_FALSE(printer->done());
    EXPECT_EQ(printer->model_count(), 1U);
    for (int attempt = 0; attempt < 2; ++attempt) {
        piece.clear();
        // The second id cannot be printed: each attempt fails with the same text, and done stays
        // false rather than reporting a finished catalog.
        auto const printed = printer->print_some(piece, 1);
        ASSERT_FALSE(printed);
        EXPECT_EQ(printed.error(), "Cannot serialize Codex catalog");
        EXPECT_FALSE(printer->done());
    }
}

// Entries of every shape, printed from the layout where they fit it and key by key otherwise: each
// catalog is the same text as the one printed key by key throughout, and as printing the parsed
// document whole.
struct LayoutCase {
    std::string name;
    std::optional<json> template_entry; // its slug is set to the case's id
    std::optional<ModelMeta> model; // its id is set to the case's id
};

ModelMeta fields(json catalog_fields)
{
    // An empty id is a placeholder; the test body sets each record's id to the id it is placed
    // under.
    return record("", std::move(catalog_fields));
}

std::vector<LayoutCase> layout_cases()
{
    // Each of the 12 provider keys below is paired with each of these 17 values, giving 204 cases.
    // The values cover every json kind, extreme numbers, escapes, non-ASCII text and nested
    // containers.
    json const every_kind = json::array({ nullptr, true, false, 0, -3, std::numeric_limits<std::uint64_t>::max(), 1.5,
        -0.25, 1e300, "", "text", "ünïcødé ✓ 😀", "quote \" back \\ slash / tab \t nl \n bell \x07 del \x7f",
        json::array(), json::array({ 1, "two", json::object() }), json::object(),
        json { { "nested", json { { "deep", json::array({ nullptr }) } } }, { "Z", 1 }, { "a", "é" } } });
    std::vector<std::string> const provider_keys
        = { "display_name", "description", "context_window", "max_context_window", "supports_parallel_tool_calls",
              "supports_reasoning_summaries", "default_reasoning_summary", "support_verbosity", "default_verbosity",
              "input_modalities", "supported_reasoning_levels", "default_reasoning_level" };
    std::vector<LayoutCase> cases;
    cases.push_back({ "NoTemplateNoRecord", std::nullopt, std::nullopt });
    cases.push_back({ "EmptyRecord", std::nullopt, fields(json::object()) });
    // Every key of the provider's set with a value of every kind.
    for (auto const& key : provider_keys) {
        for (std::size_t kind = 0; kind < every_kind.size(); ++kind)
            cases.push_back(
                { key + "_" + std::to_string(kind), std::nullopt, fields(json { { key, every_kind[kind] } }) });
    }
    // Keys outside the provider's set: the entry is printed key by key.
    for (std::string const key : { "priority", "slug", "apply_patch_tool_type", "visibility", "upgrade", "zeta",
             "Alpha", "_x", "base_instructions", "truncation_policy", "é" })
        cases.push_back({ "Outside_" + key, std::nullopt, fields(json { { key, "x" }, { "display_name", "D" } }) });
    cases.push_back({ "RecordNotAnObject", std::nullopt, fields(json::array({ 1 })) });
    // A template entry: key by key, with and without a record.
    cases.push_back({ "TemplateOnly", json { { "display_name", "T" }, { "context_window", 5000 } }, std::nullopt });
    cases.push_back(
        { "TemplateOfDefaultKeys", json { { "description", "t" } }, fields(json { { "display_name", "D" } }) });
    cases.push_back({ "TemplateWithLevels", json { { "supported_reasoning_levels", levels({ "high", "low" }) } },
        fields(json::object()) });
    // Reasoning: levels of the provider, switched off, filtered, unknown and malformed efforts.
    cases.push_back({ "ReasoningDisabled", std::nullopt, record("", json::object(), {}, true) });
    cases.push_back({ "ReasoningDisabledWithSummary", std::nullopt,
        record("", json { { "default_reasoning_summary", "auto" } }, {}, true) });
    cases.push_back({ "ReasoningDisabledProviderLevels", std::nullopt,
        record("", json { { "supported_reasoning_levels", levels({ "low" }, "p") } }, {}, true) });
    cases.push_back({ "ProviderLevelsFiltered", std::nullopt,
        record("", json { { "supported_reasoning_levels", levels({ "xhigh", "minimal", "medium" }, "p") } },
            { { "medium", false }, { "low", true } }) });
    cases.push_back({ "SupportFlags", std::nullopt,
        record("", json::object(), { { "xhigh", false }, { "medium", false }, { "none", true } }) });
    // Every effort is flagged false, so completion adds none of them.
    cases.push_back({ "EveryLevelOff", std::nullopt, record("", json::object(), [] {
                         std::map<std::string, bool> off;
                         for (auto const effort : provider::REASONING_EFFORTS)
                             off[std::string(effort)] = false;
                         return off;
                     }()) });
    cases.push_back({ "UnknownAndMalformedLevels", std::nullopt,
        fields(json { { "supported_reasoning_levels",
            json::array({ json { { "effort", "turbo" } }, json { { "effort", 3 } }, "low", json::object(),
                json { { "effort", "high" }, { "description", "ü\n" }, { "extra", json::array({ 1.25 }) } } }) } }) });
    cases.push_back({ "LevelsNotAList", std::nullopt, fields(json { { "supported_reasoning_levels", "high" } }) });
    for (std::string const level : { "high", "medium", "turbo", "" })
        cases.push_back(
            { "DefaultLevel_" + level, std::nullopt, fields(json { { "default_reasoning_level", level } }) });
    cases.push_back({ "DefaultLevelWithoutMedium", std::nullopt,
        fields(json { { "default_reasoning_level", "xhigh" },
            { "supported_reasoning_levels", levels({ "high", "low" }, "p") } }) });
    // Context windows of every kind, with and without a larger maximum.
    for (json const& window : { json(0), json(-1), json(1), json(400000), json(2.5), json("9"), json(nullptr) }) {
        // 7 windows times 5 maxima give 35 cases, mixing valid, zero, negative, float and text
        // values.
        for (json const& maximum : { json(0), json(1), json(500000), json(-7), json("x") })
            cases.push_back({ "Window_" + window.dump() + "_" + maximum.dump(), std::nullopt,
                fields(json { { "context_window", window }, { "max_context_window", maximum } }) });
    }
    cases.push_back({ "MaximumAlone", std::nullopt, fields(json { { "max_context_window", 10 } }) });
    // Identity: names and descriptions that are empty, of the wrong kind, non-ASCII or escaped.
    cases.push_back(
        { "DescriptionNotText", std::nullopt, fields(json { { "display_name", "Ünï \"q\"" }, { "description", 7 } }) });
    cases.push_back({ "DescriptionEscaped", std::nullopt, fields(json { { "description", "a\\b\"c\u0001😀" } }) });
    cases.push_back(
        { "EmptyNameAndDescription", std::nullopt, fields(json { { "display_name", "" }, { "description", "" } }) });
    cases.push_back({ "Everything", std::nullopt,
        record("",
            json { { "display_name", "All" }, { "description", "every key" }, { "context_window", 123456 },
                { "max_context_window", 200000 }, { "supports_parallel_tool_calls", true },
                { "supports_reasoning_summaries", true }, { "default_reasoning_summary", "detailed" },
                { "support_verbosity", true }, { "default_verbosity", "low" },
                { "input_modalities", json::array({ "text", "image" }) },
                { "supported_reasoning_levels", levels({ "low", "high" }, "p") },
                { "default_reasoning_level", "high" } },
            { { "low", true } }) });
    return cases;
}

class CatalogLayout : public testing::TestWithParam<LayoutCase> { };

TEST_P(CatalogLayout, IsTheTextPrintedKeyByKey)
{
    LayoutCase const& given = GetParam();
    // The entry under test is in several places: first (the chosen model), amid plain entries and last.
    std::vector<std::string> const ids = { "case/model", "plain/one", "case/model-ü", "plain/two", "case/last" };
    std::vector<json> template_entries;
    std::vector<ModelMeta> models;
    for (auto const& id : ids) {
        // Plain entries carry a record with a 64000 window, so entries that do not match the
        // case's shape sit between the case entries.
        if (id.starts_with("plain/")) {
            models.push_back(record(id, json { { "context_window", 64000 } }));
            continue;
        }
        if (given.template_entry) {
            json entry = *given.template_entry;
            entry["slug"] = id;
            template_entries.push_back(std::move(entry));
        }
        if (given.model) {
            ModelMeta model = *given.model;
            model.id = id;
            models.push_back(std::move(model));
        }
    }
    // Even with no template entries the template is present, as {"models": []}.
    std::optional<json> const template_catalog = template_of(template_entries);
    auto const from_layouts = build_codex_catalog("case/model", ids, template_catalog, models, EntryLayouts::Used);
    auto const key_by_key = build_codex_catalog("case/model", ids, template_catalog, models, EntryLayouts::Unused);
    ASSERT_TRUE(key_by_key) << key_by_key.error();
    ASSERT_TRUE(from_layouts) << from_layouts.error();
    EXPECT_EQ(from_layouts->text, key_by_key->text);
    // Reparsing and printing whole checks that the layout text matches the library's own indented
    // printer as well.
    EXPECT_EQ(json::parse(from_layouts->text).dump(2) + "\n", from_layouts->text);
    EXPECT_EQ(from_layouts->model_count, key_by_key->model_count);
    EXPECT_EQ(from_layouts->default_context_count, key_by_key->default_context_count);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CatalogLayout, testing::ValuesIn(layout_cases()), [](testing::TestParamInfo<LayoutCase> const& info) {
        std::string name;
        // Test names allow only letters, digits and underscores. The index suffix keeps names
        // distinct when replacing other characters makes two of them equal.
        for (char const character : info.param.name)
            name += std::isalnum(static_cast<unsigned char>(character)) != 0 ? character : '_';
        return name + "_" + std::to_string(info.index);
    });

// A text that is not UTF-8 in a provider field fails the layout's print as it fails the general one.
TEST(CatalogLayout, TextThatIsNotUtf8FailsBothWays)
{
    std::optional<json> const none;
    for (std::string const key : { "display_name", "description", "default_verbosity", "input_modalities" }) {
        std::vector<ModelMeta> const models = { record(
            "m1", json { { key, key == "input_modalities" ? json::array({ "bad\xff" }) : json("bad\xc3") } }) };
        for (EntryLayouts const layouts : { EntryLayouts::Used, EntryLayouts::Unused }) {
            auto const catalog = build_codex_catalog("m1", {}, none, models, layouts);
            ASSERT_FALSE(catalog) << key;
            EXPECT_EQ(catalog.error(), "Cannot serialize Codex catalog");
        }
    }
}

// Entries of many shapes in turn, more than the layout keeps made at once, each shape coming back
// after others took its place: the catalog is still the text printed key by key.
TEST(CatalogLayout, ManyShapesInTurnAreTheTextPrintedKeyByKey)
{
    std::vector<std::string> ids;
    std::vector<ModelMeta> models;
    // There are 120 models in 24 shapes, each shape seen five times 24 ids apart. For example,
    // shape 10 flags efforts 2 and 5 of REASONING_EFFORTS false, every fifth shape adds a summary,
    // every seventh a window, and shape 23 has reasoning off.
    for (int index = 0; index < 120; ++index) {
        std::string id = "shape/model-" + std::to_string(index);
        int const shape = index % 24;
        std::map<std::string, bool> support;
        // A different set of added levels for most shapes, and so a different default level for some.
        support[std::string(provider::REASONING_EFFORTS[shape % 8])] = false;
        if (shape >= 8)
            support[std::string(provider::REASONING_EFFORTS[(shape + 3) % 8])] = false;
        json fields = json::object();
        if (shape % 5 == 0)
            fields["default_reasoning_summary"] = "auto";
        if (shape % 7 == 0)
            fields["context_window"] = 1000 + index;
        models.push_back(record(id, fields, support, shape == 23));
        ids.push_back(std::move(id));
    }
    std::optional<json> const none;
    auto const from_layouts = build_codex_catalog(ids[0], ids, none, models, EntryLayouts::Used);
    auto const key_by_key = build_codex_catalog(ids[0], ids, none, models, EntryLayouts::Unused);
    ASSERT_TRUE(from_layouts) << from_layouts.error();
    ASSERT_TRUE(key_by_key) << key_by_key.error();
    // EXPECT_TRUE rather than EXPECT_EQ keeps a large difference from being printed in full.
    EXPECT_TRUE(from_layouts->text == key_by_key->text);
    EXPECT_EQ(json::parse(from_layouts->text).dump(2) + "\n", from_layouts->text);
}

// The large catalog of every kind of source, printed key by key throughout, is the pinned text too.
TEST(CodexCatalog, LargeCatalogPrintedKeyByKeyIsTheSameText)
{
    LargeCatalog const large = large_catalog(3000);
    // The key-by-key printer must reproduce the same digest as the default build of this catalog.
    auto const catalog
        = build_codex_catalog("vendor/model-42", large.ids, large.template_catalog, large.models, EntryLayouts::Unused);
    ASSERT_TRUE(catalog) << catalog.error();
    EXPECT_EQ(platform::sha256_hex(catalog->text), "77bf9a62ab60a22190e978664a84fa8020b8a026690877214fe5eabb6e1beef1");
}

TEST(EffortRank, OrdersTheEightAndPutsEverythingElseLast)
{
    // The rank of an object with a string effort is its index among the eight efforts. A plain
    // string, a missing or non-string effort, a different case, or an unknown name all rank as
    // SIZE_MAX, which is what sorts them last.
    for (std::size_t index = 0; index < provider::REASONING_EFFORTS.size(); ++index)
        EXPECT_EQ(effort_rank(json { { "effort", provider::REASONING_EFFORTS[index] } }), index);
    std::size_t const last = std::numeric_limits<std::size_t>::max();
    EXPECT_EQ(effort_rank(json("low")), last);
    EXPECT_EQ(effort_rank(json::object()), last);
    EXPECT_EQ(effort_rank(json { { "effort", 2 } }), last);
    EXPECT_EQ(effort_rank(json { { "effort", "Low" } }), last);
    EXPECT_EQ(effort_rank(json { { "effort", "turbo" } }), last);
}

} // namespace
} // namespace lumetra::config::codex_catalog_test

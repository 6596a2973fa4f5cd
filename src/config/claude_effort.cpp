/*
 * Chooses and records default reasoning efforts per model in Claude Code's parsed settings, and
 * takes them away again. apply_claude_efforts first runs undo_claude_efforts on the previous
 * record, so any `effortLevel` still present afterwards counts as the user's and is kept. It then
 * gives each reasoning model the level choose_level picks and returns those levels as the next
 * record. That record becomes the `previous` of the next apply or the input of a reset.
 */
#include "config/claude_effort.hpp"

#include <algorithm>
#include <string>

#include "formats/strict_json.hpp"

namespace lumetra::config {

namespace {

using nlohmann::json;

constexpr std::string_view MODEL_SETTINGS = "modelSettings";
constexpr std::string_view EFFORT_LEVEL = "effortLevel";
constexpr char const* MODEL_SETTINGS_NOT_OBJECT = "Claude modelSettings must be an object";
constexpr char const* ENTRY_NOT_OBJECT = "Claude modelSettings entry must be an object";
// Callers reject any other top level first; this only keeps a misuse from throwing.
constexpr char const* SETTINGS_NOT_OBJECT = "Claude settings must be an object";

// The levels the model's catalog fields give, when they form an array.
std::optional<std::span<json const>> reasoning_levels(provider::ModelMeta const& model)
{
    // A model without object catalog fields, or whose levels are not an array, gives none, and
    // effort_supported then accepts every effort that no false flag refuses.
    if (!model.catalog_fields.is_object())
        return std::nullopt;
    auto const found = model.catalog_fields.find("supported_reasoning_levels");
    if (found == model.catalog_fields.end() || !found->is_array())
        return std::nullopt;
    auto const& array = found->get_ref<json::array_t const&>();
    return std::span<json const>(array.data(), array.size());
}

std::optional<std::string> default_level(provider::ModelMeta const& model)
{
    if (!model.catalog_fields.is_object())
        return std::nullopt;
    auto const found = model.catalog_fields.find("default_reasoning_level");
    if (found == model.catalog_fields.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// The default for one model, or none when it takes no candidate effort.
std::optional<std::string> choose_level(provider::ModelMeta const& model)
{
    // Candidates are tested in CANDIDATE_EFFORTS order, so `supported.front()` is the lowest
    // effort the model accepts.
    auto const levels = reasoning_levels(model);
    std::vector<std::string_view> supported;
    for (auto const effort : CANDIDATE_EFFORTS) {
        if (effort_supported(model, levels, effort))
            supported.push_back(effort);
    }
    if (supported.empty())
        return std::nullopt;
    auto const is_supported = [&supported](std::string_view effort) {
        for (auto const candidate : supported) {
            if (candidate == effort)
                return true;
        }
        return false;
    };
    // The model's own default wins when it is accepted, then medium, then the lowest accepted
    // effort. With levels [high, xhigh] the result is high, even with a default of low, because
    // low is not among the levels.
    if (auto const preferred = default_level(model); preferred && is_supported(*preferred))
        return *preferred;
    if (is_supported("medium"))
        return std::string("medium");
    return std::string(supported.front());
}

} // namespace

bool effort_supported(
    provider::ModelMeta const& model, std::optional<std::span<json const>> levels, std::string_view effort)
{
    if (auto const flag = model.effort_support.find(std::string(effort));
        flag != model.effort_support.end() && !flag->second)
        return false;
    if (!levels)
        return true;
    return std::ranges::any_of(
        *levels, [&](json const& level) { return strict_json::has_text_field(level, "effort", effort); });
}

Result<void> undo_claude_efforts(json& settings, Ownership const& record)
{
    // An empty or non-object record returns before the settings are looked at, so undoing nothing
    // can never fail.
    if (!record.generated.is_object() || record.generated.empty())
        return {};
    if (!settings.is_object())
        return {};
    auto const found = settings.find(MODEL_SETTINGS);
    if (found == settings.end())
        return {};
    json& model_settings = *found;
    if (!model_settings.is_object())
        return fail(MODEL_SETTINGS_NOT_OBJECT);

    // The record is an object of the sorted kind, so this walks the model ids in ascending order.
    for (auto const& [model_id, recorded] : record.generated.items()) {
        auto const entry = model_settings.find(model_id);
        if (entry == model_settings.end() || !entry->is_object())
            continue;
        // A level is removed only while it still equals the recorded value. With record {m: high},
        // the entry {effortLevel: high, x: 1} becomes {x: 1}, while one the user changed to low
        // keeps it.
        if (auto const level = entry->find(EFFORT_LEVEL);
            level != entry->end() && strict_json::values_equal(*level, recorded))
            entry->erase(level);
        // An entry left empty is dropped, even one that was already empty before this undo.
        if (entry->empty())
            model_settings.erase(entry);
    }
    if (model_settings.empty())
        settings.erase(found);
    return {};
}

Result<json> apply_claude_efforts(
    json& settings, std::vector<provider::ModelMeta> const& models, Ownership const& previous)
{
    LUMETRA_TRY_STEP(undo_claude_efforts(settings, previous));
    if (!settings.is_object())
        return fail(SETTINGS_NOT_OBJECT);
    if (auto const found = settings.find(MODEL_SETTINGS); found != settings.end() && !found->is_object())
        return fail(MODEL_SETTINGS_NOT_OBJECT);

    json generated = json::object();
    for (auto const& model : models) {
        if (model.reasoning_disabled)
            continue;
        auto const level = choose_level(model);
        if (!level)
            continue;
        // Only a model that gets a level may create `modelSettings` or an entry in it.
        auto model_settings = settings.find(MODEL_SETTINGS);
        if (model_settings == settings.end())
            model_settings = settings.emplace(std::string(MODEL_SETTINGS), json::object()).first;
        auto entry = model_settings->find(model.id);
        if (entry == model_settings->end())
            entry = model_settings->emplace(model.id, json::object()).first;
        if (!entry->is_object())
            return fail(ENTRY_NOT_OBJECT);
        // When a model id is listed twice, the second occurrence finds the level the first just
        // set and is skipped, so the record keeps the first.
        if (entry->contains(EFFORT_LEVEL))
            continue; // The user's choice, whatever its value.
        (*entry)[std::string(EFFORT_LEVEL)] = *level;
        // The record holds only levels written here, keyed by model id in the JSON object's sorted
        // order.
        generated[model.id] = *level;
    }
    return generated;
}

} // namespace lumetra::config

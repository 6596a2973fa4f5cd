#include "config/claude_effort.hpp"

#include <string>

namespace lumetra::config {

namespace {

using nlohmann::json;

constexpr std::string_view MODEL_SETTINGS = "modelSettings";
constexpr std::string_view EFFORT_LEVEL = "effortLevel";
constexpr char const* MODEL_SETTINGS_NOT_OBJECT = "Claude modelSettings must be an object";
constexpr char const* ENTRY_NOT_OBJECT = "Claude modelSettings entry must be an object";
// Callers reject any other top level first; this only keeps a misuse from throwing.
constexpr char const* SETTINGS_NOT_OBJECT = "Claude settings must be an object";

// nlohmann's is_number_integer() is also true for unsigned values.
bool is_integer(json const& value)
{
    return value.is_number_integer();
}

bool is_negative(json const& value)
{
    return value.type() == json::value_t::number_integer && value.get<json::number_integer_t>() < 0;
}

// Integers compare by value whichever of the two integer kinds holds them: the reader makes every
// non-negative number unsigned, while values built in code are often signed.
bool integers_equal(json const& left, json const& right)
{
    bool const left_negative = is_negative(left);
    bool const right_negative = is_negative(right);
    if (left_negative != right_negative)
        return false;
    if (left_negative)
        return left.get<json::number_integer_t>() == right.get<json::number_integer_t>();
    return left.get<json::number_unsigned_t>() == right.get<json::number_unsigned_t>();
}

// The levels the model's catalog fields give, when they form an array.
std::optional<std::span<json const>> reasoning_levels(provider::ModelMeta const& model)
{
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
    if (auto const preferred = default_level(model); preferred && is_supported(*preferred))
        return *preferred;
    if (is_supported("medium"))
        return std::string("medium");
    return std::string(supported.front());
}

} // namespace

bool json_values_equal(json const& left, json const& right)
{
    if (is_integer(left) && is_integer(right))
        return integers_equal(left, right);
    if (left.type() != right.type())
        return false;
    switch (left.type()) {
    case json::value_t::array: {
        if (left.size() != right.size())
            return false;
        for (std::size_t index = 0; index < left.size(); ++index) {
            if (!json_values_equal(left[index], right[index]))
                return false;
        }
        return true;
    }
    case json::value_t::object: {
        if (left.size() != right.size())
            return false;
        for (auto const& [key, value] : left.items()) {
            auto const other = right.find(key);
            if (other == right.end() || !json_values_equal(value, *other))
                return false;
        }
        return true;
    }
    default:
        return left == right;
    }
}

bool effort_supported(
    provider::ModelMeta const& model, std::optional<std::span<json const>> levels, std::string_view effort)
{
    if (auto const flag = model.effort_support.find(std::string(effort));
        flag != model.effort_support.end() && !flag->second)
        return false;
    if (!levels)
        return true;
    for (json const& level : *levels) {
        if (!level.is_object())
            continue;
        auto const found = level.find("effort");
        if (found != level.end() && found->is_string() && found->get_ref<std::string const&>() == effort)
            return true;
    }
    return false;
}

Result<void> undo_claude_efforts(json& settings, Ownership const& record)
{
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
        if (auto const level = entry->find(EFFORT_LEVEL); level != entry->end() && json_values_equal(*level, recorded))
            entry->erase(level);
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
        if (entry->contains(EFFORT_LEVEL))
            continue; // The user's choice, whatever its value.
        (*entry)[std::string(EFFORT_LEVEL)] = *level;
        generated[model.id] = *level;
    }
    return generated;
}

} // namespace lumetra::config

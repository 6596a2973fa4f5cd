/*
 * Turns a model-information answer into one record per listed chat model. parse_model_info walks
 * the `data` array and keeps entries whose trimmed name is among the listed ids. Each entry is
 * either counted as non-chat, by name, or turned into a ModelMeta by build_record, which reads
 * every key through EntryValues. Records are grouped by name in a std::map, and merge_model_group
 * reduces each group to the fields, effort flags and reasoning levels on which all its deployments
 * agree. No state is kept between calls: each function works only on its arguments.
 */
#include "provider/model_info.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "formats/strict_json.hpp"
#include "formats/unicode.hpp"

namespace lumetra::provider {

namespace {

using nlohmann::json;

// An empty object counts as absent. parse_model_info skips a `{}` entry, and EntryValues ignores
// an empty `model_info`, so lookups fall through to the outer entry's keys.
bool is_non_empty_object(json const& value)
{
    return value.is_object() && !value.empty();
}

// The value of a key as the provider meant it: the nested `model_info` object wins over the entry
// itself, but only when it is a real object with content. The first non-null value is taken even
// when its type turns out to be unusable, so a broken nested value hides a good outer one.
class EntryValues {
public:
    // Only a reference to the entry is stored, and m_nested points into it, so the entry must
    // outlive this object.
    explicit EntryValues(json const& entry)
        : m_entry(entry)
    {
        auto const nested = entry.find("model_info");
        if (nested != entry.end() && is_non_empty_object(*nested))
            m_nested = &*nested;
    }

    // Example: nested {"display_name": null} with outer {"display_name": "A"} returns "A", because
    // null is skipped. Nested {"display_name": 7} returns 7, and copy_text_field then writes
    // nothing.
    [[nodiscard]] json const* value(std::string_view key) const
    {
        if (m_nested != nullptr) {
            if (json const* found = non_null(*m_nested, key))
                return found;
        }
        return non_null(m_entry, key);
    }

    // Together with own_value, this lets a caller choose its own order across several keys, as
    // is_chat_entry does.
    [[nodiscard]] json const* nested_value(std::string_view key) const
    {
        return m_nested == nullptr ? nullptr : non_null(*m_nested, key);
    }

    [[nodiscard]] json const* own_value(std::string_view key) const { return non_null(m_entry, key); }

private:
    // A key holding JSON null is treated exactly like a missing key.
    static json const* non_null(json const& object, std::string_view key)
    {
        auto const found = object.find(key);
        if (found == object.end() || found->is_null())
            return nullptr;
        return &*found;
    }

    json const& m_entry;
    json const* m_nested = nullptr;
};

// Only a real JSON bool counts: 1 or "true" give none, not true.
std::optional<bool> bool_value(json const* value)
{
    if (value == nullptr || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

// The first source that holds a bool; a source of another type is passed over.
std::optional<bool> first_bool(EntryValues const& values, std::string_view key, std::string_view fallback)
{
    // Example: {"support_verbosity": "yes", "supports_verbosity": false} gives false. The string
    // is passed over, and the fallback key is read.
    if (auto found = bool_value(values.value(key)))
        return found;
    return bool_value(values.value(fallback));
}

// Mode first, then type, each nested before the entry's own.
bool is_chat_entry(EntryValues const& values)
{
    // The first marker found decides, even when it is not a string. A nested "mode" of 3 makes the
    // entry non-chat despite an outer "mode" of "chat". The match is exact, so "Chat" is non-chat
    // too.
    json const* marker = values.nested_value("mode");
    if (marker == nullptr)
        marker = values.own_value("mode");
    if (marker == nullptr)
        marker = values.nested_value("type");
    if (marker == nullptr)
        marker = values.own_value("type");
    return marker != nullptr && marker->is_string() && marker->get_ref<std::string const&>() == "chat";
}

void copy_text_field(EntryValues const& values, json& fields, char const* key)
{
    json const* value = values.value(key);
    if (value == nullptr || !value->is_string())
        return;
    // The trim only tests for content. The stored value is the original, untrimmed string.
    if (unicode::trim_white_space(value->get_ref<std::string const&>()).empty())
        return;
    fields[key] = *value;
}

void write_context_window(EntryValues const& values, json& fields)
{
    json const* window = nullptr;
    // Unlike single-key lookups, an unusable candidate here does not block the next key: a
    // context_window of 0 lets context_length be tried.
    for (auto const* key : { "context_window", "context_length", "max_input_tokens" }) {
        json const* candidate = values.value(key);
        if (candidate != nullptr && is_positive_integer(*candidate)) {
            window = candidate;
            break;
        }
    }
    if (window == nullptr)
        return;
    auto const size = window->get<std::uint64_t>();
    // max_context_window is never below context_window. A window of 128000 with a max of 64000
    // stores 128000 for both; with a max of 200000 it stores 200000.
    auto largest = size;
    if (json const* maximum = values.value("max_context_window"); maximum != nullptr && is_positive_integer(*maximum))
        largest = std::max(largest, maximum->get<std::uint64_t>());
    fields["context_window"] = size;
    fields["max_context_window"] = largest;
}

void write_reasoning_levels(EntryValues const& values, json& fields)
{
    // The older key is only a fallback for a missing one, not for one of the wrong type.
    json const* source = values.value("supported_reasoning_levels");
    if (source == nullptr)
        source = values.value("reasoning_effort_levels");
    if (source == nullptr || !source->is_array())
        return;
    std::unordered_set<std::string> seen;
    json levels = json::array();
    for (auto const& item : *source) {
        if (auto level = normalize_reasoning_level(seen, item))
            levels.push_back(std::move(*level));
    }
    // An empty source array yields an explicit []. A non-empty one with no usable item, such as
    // ["turbo"], leaves the key absent.
    if (source->empty() || !levels.empty())
        fields["supported_reasoning_levels"] = std::move(levels);
}

void write_default_reasoning_level(EntryValues const& values, json& fields)
{
    json const* source = values.value("default_reasoning_level");
    if (source == nullptr)
        source = values.value("default_reasoning_effort");
    if (source != nullptr && source->is_string())
        fields["default_reasoning_level"] = *source;
}

void write_default_verbosity(EntryValues const& values, json& fields)
{
    if (json const* value = values.value("default_verbosity"); value != nullptr && value->is_string()) {
        auto const& text = value->get_ref<std::string const&>();
        // Only these three exact lowercase texts are kept; "High" is dropped.
        if (text == "low" || text == "medium" || text == "high")
            fields["default_verbosity"] = text;
    }
    // A model without verbosity support must not carry a default that suggests otherwise.
    auto const support = fields.find("support_verbosity");
    // Depends on build_record writing support_verbosity first. The key is then present, with value
    // null, not removed.
    if (support != fields.end() && *support == false)
        fields["default_verbosity"] = nullptr;
}

// The order of calls matters. default_reasoning_summary reads supports_reasoning_summaries, and
// write_default_verbosity reads support_verbosity, from fields already written.
ModelMeta build_record(std::string name, json const& entry, EntryValues const& values)
{
    ModelMeta record;
    record.id = std::move(name);
    json& fields = record.catalog_fields;

    copy_text_field(values, fields, "display_name");
    copy_text_field(values, fields, "description");
    write_context_window(values, fields);
    if (auto parallel = first_bool(values, "supports_parallel_tool_calls", "supports_parallel_function_calling"))
        fields["supports_parallel_tool_calls"] = *parallel;
    if (auto summaries = bool_value(values.value("supports_reasoning_summaries")))
        fields["supports_reasoning_summaries"] = *summaries;
    if (auto verbosity = first_bool(values, "support_verbosity", "supports_verbosity"))
        fields["support_verbosity"] = *verbosity;
    // Only an explicit false sets "none"; true or absent leaves default_reasoning_summary unset.
    if (auto summaries = fields.find("supports_reasoning_summaries"); summaries != fields.end() && *summaries == false)
        fields["default_reasoning_summary"] = "none";
    // True gives ["text", "image"] and false gives ["text"]; a non-bool value leaves
    // input_modalities out.
    if (auto vision = bool_value(values.value("supports_vision")))
        fields["input_modalities"] = *vision ? json::array({ "text", "image" }) : json::array({ "text" });
    write_reasoning_levels(values, fields);
    write_default_reasoning_level(values, fields);
    write_default_verbosity(values, fields);

    // An empty optional never equals false, so only a literal false disables reasoning.
    record.reasoning_disabled = bool_value(values.value("supports_reasoning")) == false;
    for (auto const effort : REASONING_EFFORTS) {
        // Keys are read as, for example, "supports_high_reasoning_effort". The flag is read from
        // the raw entry through its own EntryValues, with the same nested-first order.
        if (auto flag = read_effort_support_flag(entry, effort))
            record.effort_support.insert(std::move(*flag));
    }
    return record;
}

// The model's name as the entry gives it: `model_name` when the key exists at all, else `id`.
std::optional<std::string> entry_name(json const& entry)
{
    // If `model_name` exists but is null or not a string, the result is none even with a good
    // `id`. The trimmed result may be empty, and the caller rejects that.
    auto found = entry.find("model_name");
    if (found == entry.end())
        found = entry.find("id");
    if (found == entry.end() || !found->is_string())
        return std::nullopt;
    return std::string(unicode::trim_white_space(found->get_ref<std::string const&>()));
}

// Effort values are compared as JSON, so only equal strings match. Items that are not objects are
// skipped.
bool has_effort(json const& levels, json const& effort)
{
    return std::any_of(levels.begin(), levels.end(), [&](json const& level) {
        if (!level.is_object())
            return false;
        auto const found = level.find("effort");
        return found != level.end() && *found == effort;
    });
}

} // namespace

bool is_positive_integer(nlohmann::json const& value) noexcept
{
    // Signed and unsigned storage are checked separately. A float such as 3.0 is neither and
    // fails.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() >= 1;
    if (value.is_number_integer())
        return value.get<std::int64_t>() >= 1;
    return false;
}

std::optional<nlohmann::json> normalize_reasoning_level(
    std::unordered_set<std::string>& seen, nlohmann::json const& item)
{
    json const* effort = nullptr;
    if (item.is_string()) {
        effort = &item;
    } else if (is_non_empty_object(item)) {
        auto const found = item.find("effort");
        if (found != item.end() && found->is_string())
            effort = &*found;
    }
    if (effort == nullptr)
        return std::nullopt;
    auto const& text = effort->get_ref<std::string const&>();
    if (std::find(REASONING_EFFORTS.begin(), REASONING_EFFORTS.end(), text) == REASONING_EFFORTS.end())
        return std::nullopt;
    // Duplicates are judged by effort text, so the first occurrence wins. Example: ["high",
    // {"effort": "high", "description": "x"}] yields one level, with description "high".
    if (!seen.insert(text).second)
        return std::nullopt;

    // Without a string description, the effort text itself serves as the description.
    std::string description = text;
    if (item.is_object()) {
        auto const found = item.find("description");
        if (found != item.end() && found->is_string())
            description = found->get<std::string>();
    }
    json level = json::object();
    level["description"] = std::move(description);
    level["effort"] = text;
    return level;
}

std::optional<std::pair<std::string, bool>> read_effort_support_flag(
    nlohmann::json const& entry, std::string_view effort)
{
    // Unlike the helpers above, this is callable on any JSON value, so a non-object is checked
    // here.
    if (!entry.is_object())
        return std::nullopt;
    EntryValues const values(entry);
    auto const key = fmt::format("supports_{}_reasoning_effort", effort);
    if (auto flag = bool_value(values.value(key)))
        return std::pair { std::string(effort), *flag };
    return std::nullopt;
}

std::optional<nlohmann::json> next_common_reasoning_level(
    nlohmann::json const& first, std::vector<nlohmann::json const*> const& others, std::size_t& position)
{
    if (!first.is_array())
        return std::nullopt;
    // position advances past every inspected item, including skipped ones, so repeated calls walk
    // first exactly once. Each match is returned unchanged, with first's own description.
    while (position < first.size()) {
        json const& level = first[position++];
        if (!level.is_object())
            continue;
        auto const effort = level.find("effort");
        if (effort == level.end())
            continue;
        bool const everywhere = std::all_of(others.begin(), others.end(),
            [&](json const* levels) { return levels->is_array() && has_effort(*levels, *effort); });
        if (everywhere)
            return level;
    }
    return std::nullopt;
}

std::optional<ModelMeta> merge_model_group(
    std::unordered_set<std::string> const& non_chat, std::string const& name, std::vector<ModelMeta> const& records)
{
    // One non-chat deployment removes the model, whatever the others say.
    if (non_chat.contains(name) || records.empty())
        return std::nullopt;

    ModelMeta const& first = records.front();
    ModelMeta merged;
    merged.id = first.id;
    // One deployment that disables reasoning disables it for the merged model.
    merged.reasoning_disabled = std::any_of(
        records.begin(), records.end(), [](ModelMeta const& record) { return record.reasoning_disabled; });

    for (auto const effort_view : REASONING_EFFORTS) {
        std::string const effort(effort_view);
        bool any_false = false;
        bool all_true = true;
        for (auto const& record : records) {
            auto const found = record.effort_support.find(effort);
            if (found == record.effort_support.end()) {
                all_true = false;
            } else if (!found->second) {
                any_false = true;
            }
        }
        // Three outcomes: any false gives false, all true gives true, otherwise the effort stays
        // absent. Example: true, true and missing gives absent; true and false gives false.
        if (any_false)
            merged.effort_support[effort] = false;
        else if (all_true)
            merged.effort_support[effort] = true;
    }

    json& fields = merged.catalog_fields;
    // Only keys present in the first record are candidates. A key is kept only when every record
    // has it with an equal value, compared by strict_json::values_equal.
    for (auto item = first.catalog_fields.begin(); item != first.catalog_fields.end(); ++item) {
        if (item.key() == "supported_reasoning_levels")
            continue;
        bool const agreed = std::all_of(records.begin(), records.end(), [&](ModelMeta const& record) {
            auto const other = record.catalog_fields.find(item.key());
            return other != record.catalog_fields.end() && strict_json::values_equal(*other, item.value());
        });
        if (agreed)
            fields[item.key()] = item.value();
    }

    // Levels are intersected rather than compared whole, so deployments that list the same efforts in
    // another order or with extra ones still yield the efforts every one of them accepts.
    std::vector<json const*> level_arrays;
    bool every_record_has_levels = true;
    bool some_record_has_no_levels = false;
    for (auto const& record : records) {
        auto const found = record.catalog_fields.find("supported_reasoning_levels");
        if (found == record.catalog_fields.end()) {
            every_record_has_levels = false;
            continue;
        }
        // Each record's levels are collected, the first record's included, so its own levels
        // trivially match.
        level_arrays.push_back(&*found);
        if (found->is_array() && found->empty())
            some_record_has_no_levels = true;
    }
    // Example: [low, high] and [high, medium, low] give [low, high], in the first record's order.
    // If one record lacks the key and another has [], the result is []. If one lacks it and
    // another has [low], the key stays absent.
    if (every_record_has_levels) {
        json common = json::array();
        std::size_t position = 0;
        // at() cannot throw here, because every_record_has_levels includes the first record.
        json const& first_levels = first.catalog_fields.at("supported_reasoning_levels");
        while (auto level = next_common_reasoning_level(first_levels, level_arrays, position))
            common.push_back(std::move(*level));
        fields["supported_reasoning_levels"] = std::move(common);
    } else if (some_record_has_no_levels) {
        fields["supported_reasoning_levels"] = json::array();
    }
    return merged;
}

Result<std::vector<ModelMeta>> parse_model_info(std::vector<std::string> const& ids, nlohmann::json const& answer)
{
    // An empty object fails here, the same as a non-object.
    if (!is_non_empty_object(answer))
        return fail("model information answer is not a JSON object");
    auto const data = answer.find("data");
    if (data == answer.end() || !data->is_array())
        return fail("model information answer has no data array");

    std::unordered_set<std::string> const known(ids.begin(), ids.end());
    std::unordered_set<std::string> non_chat;
    // Ordered by name, so the records come out in byte order without a separate sort.
    std::map<std::string, std::vector<ModelMeta>> groups;

    for (auto const& entry : *data) {
        if (!is_non_empty_object(entry))
            continue;
        auto name = entry_name(entry);
        // Entries sharing a name become several deployments of one model.
        if (!name || name->empty() || !known.contains(*name))
            continue;
        EntryValues const values(entry);
        if (!is_chat_entry(values)) {
            // Records the name only. merge_model_group then drops the whole group, even if other
            // entries with that name are chat.
            non_chat.insert(std::move(*name));
            continue;
        }
        // The group is looked up before the name is moved into build_record.
        auto& group = groups[*name];
        group.push_back(build_record(std::move(*name), entry, values));
    }

    std::vector<ModelMeta> records;
    // This is an upper bound, since groups named in non_chat are dropped.
    records.reserve(groups.size());
    for (auto const& [name, group] : groups) {
        if (auto merged = merge_model_group(non_chat, name, group))
            records.push_back(std::move(*merged));
    }
    // The result may be empty; the caller decides what that means.
    return records;
}

} // namespace lumetra::provider

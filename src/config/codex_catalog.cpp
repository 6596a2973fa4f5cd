#include "config/codex_catalog.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "formats/unicode.hpp"

namespace lumetra::config {

namespace {

using nlohmann::json;
using provider::ModelMeta;

constexpr std::string_view NO_MODEL = "Codex catalog requires a model";
constexpr std::string_view CANNOT_SERIALIZE = "Cannot serialize Codex catalog";
constexpr std::string_view LEVELS_KEY = "supported_reasoning_levels";

json make_default_entry()
{
    return json {
        { "apply_patch_tool_type", nullptr },
        { "availability_nux", nullptr },
        { "base_instructions", DEFAULT_BASE_INSTRUCTIONS },
        { "context_window", DEFAULT_CONTEXT_WINDOW },
        { "default_reasoning_level", nullptr },
        { "default_verbosity", nullptr },
        { "description", "" },
        { "display_name", "" },
        { "experimental_supported_tools", json::array() },
        { "input_modalities", json::array({ "text" }) },
        { "max_context_window", DEFAULT_CONTEXT_WINDOW },
        { "priority", 0 },
        { "shell_type", "shell_command" },
        { "slug", "" },
        { "support_verbosity", false },
        { "supported_in_api", true },
        { "supported_reasoning_levels", json::array() },
        { "supports_parallel_tool_calls", false },
        { "supports_reasoning_summaries", false },
        { "truncation_policy", json { { "limit", 10000 }, { "mode", "tokens" } } },
        { "upgrade", nullptr },
        { "visibility", "list" },
    };
}

json const& default_entry()
{
    static json const entry = make_default_entry();
    return entry;
}

// The member of an object, or null when the value is no object or lacks the key.
json const* member(json const& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto const found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The template entry and the provider record of every id, found in one pass over each list rather
// than by a search of both lists per id, which made a long model list cost its square.
class Sources {
public:
    Sources(std::optional<json> const& template_catalog, std::vector<ModelMeta> const& models)
    {
        if (template_catalog && template_catalog->is_object()) {
            auto const entries = template_catalog->find("models");
            if (entries != template_catalog->end() && entries->is_array()) {
                for (json const& element : *entries) {
                    json const* slug = member(element, "slug");
                    // The first object of a slug wins.
                    if (slug != nullptr && slug->is_string())
                        m_template.try_emplace(slug->get_ref<std::string const&>(), &element);
                }
            }
        }
        for (auto const& meta : models)
            m_records.try_emplace(meta.id, &meta); // The first record of an id wins.
    }

    [[nodiscard]] json const* template_entry(std::string const& id) const { return find(m_template, id); }
    [[nodiscard]] ModelMeta const* record(std::string const& id) const { return find(m_records, id); }

private:
    template <class T>
    static T const* find(std::unordered_map<std::string_view, T const*> const& index, std::string_view id)
    {
        auto const found = index.find(id);
        return found == index.end() ? nullptr : found->second;
    }

    std::unordered_map<std::string_view, json const*> m_template;
    std::unordered_map<std::string_view, ModelMeta const*> m_records;
};

void copy_keys(json const& source, json& entry)
{
    if (!source.is_object())
        return;
    for (auto const& [key, value] : source.items())
        entry[key] = value;
}

json const* level_effort(json const& level)
{
    json const* effort = member(level, "effort");
    return effort != nullptr && effort->is_string() ? effort : nullptr;
}

bool has_effort(json const& levels, std::string_view effort)
{
    return std::any_of(levels.begin(), levels.end(), [&](json const& level) {
        json const* found = level_effort(level);
        return found != nullptr && found->get_ref<std::string const&>() == effort;
    });
}

void derive_reasoning_levels(ModelMeta const& record, json& entry)
{
    json const& current = entry[std::string(LEVELS_KEY)];
    json levels = current.is_array() ? current : json::array();
    bool const provider_levels = member(record.catalog_fields, LEVELS_KEY) != nullptr;

    if (!provider_levels && record.reasoning_disabled) {
        levels = json::array();
        entry["supports_reasoning_summaries"] = false;
        entry["default_reasoning_summary"] = "none";
    } else {
        if (!provider_levels) {
            for (auto const effort : provider::REASONING_EFFORTS) {
                if (!has_effort(levels, effort))
                    levels.push_back(json { { "description", effort }, { "effort", effort } });
            }
        }
        json kept = json::array();
        for (auto& level : levels) {
            json const* effort = level_effort(level);
            if (effort == nullptr)
                continue;
            auto const flag = record.effort_support.find(effort->get_ref<std::string const&>());
            if (flag != record.effort_support.end() && !flag->second)
                continue;
            kept.push_back(std::move(level));
        }
        std::stable_sort(kept.begin(), kept.end(),
            [](json const& left, json const& right) { return effort_rank(left) < effort_rank(right); });
        levels = std::move(kept);
    }
    entry[std::string(LEVELS_KEY)] = std::move(levels);
}

void derive_default_level(json& entry)
{
    static json const no_levels = json::array();
    json const& stored = entry[std::string(LEVELS_KEY)];
    json const& levels = stored.is_array() ? stored : no_levels;
    json& chosen = entry["default_reasoning_level"];
    if (levels.empty()) {
        chosen = nullptr;
        return;
    }
    if (chosen.is_string() && has_effort(levels, chosen.get_ref<std::string const&>()))
        return;
    if (has_effort(levels, "medium")) {
        chosen = "medium";
        return;
    }
    json const* first = level_effort(levels.front());
    chosen = first != nullptr ? *first : json(nullptr);
}

std::optional<std::uint64_t> non_negative_integer(json const& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// True when the entry fell back to the default window.
bool derive_context_window(ModelMeta const* record, json const* template_entry, json& entry)
{
    // A provider value of the wrong kind is not rescued by the template's.
    bool supplied = false;
    json const* provider_window = record != nullptr ? member(record->catalog_fields, "context_window") : nullptr;
    if (provider_window != nullptr) {
        supplied = provider::is_positive_integer(*provider_window);
    } else if (template_entry != nullptr) {
        json const* template_window = member(*template_entry, "context_window");
        supplied = template_window != nullptr && provider::is_positive_integer(*template_window);
    }
    if (!supplied) {
        entry["context_window"] = DEFAULT_CONTEXT_WINDOW;
        entry["max_context_window"] = DEFAULT_CONTEXT_WINDOW;
    }

    std::uint64_t const effective = non_negative_integer(entry["context_window"]).value_or(DEFAULT_CONTEXT_WINDOW);
    auto const maximum = non_negative_integer(entry["max_context_window"]);
    if (!maximum || *maximum < effective)
        entry["max_context_window"] = effective;
    return !supplied;
}

void set_identity(ModelMeta const* record, std::string const& id, std::size_t position, json& entry)
{
    entry["slug"] = id;
    json& display_name = entry["display_name"];
    if (!display_name.is_string() || display_name.get_ref<std::string const&>().empty())
        display_name = id;
    json const* provider_description = record != nullptr ? member(record->catalog_fields, "description") : nullptr;
    std::string const& described = provider_description != nullptr && provider_description->is_string()
        ? provider_description->get_ref<std::string const&>()
        : entry["display_name"].get_ref<std::string const&>();
    entry["description"] = fmt::format("{} (via Lumetra)", described);
    entry["visibility"] = "list";
    entry["supported_in_api"] = true;
    entry["priority"] = position;
    entry["availability_nux"] = nullptr;
    entry["upgrade"] = nullptr;
}

// Prints one entry where it sits in the document, two levels in, exactly as printing the whole
// document would: entries are printed one at a time and dropped, so a long model list is held once,
// as text. The printer writes straight into the catalog's text at the entry's depth; on a failure
// the text is cut back to where the entry began.
bool append_entry(json const& entry, std::string& text)
{
    constexpr unsigned int INDENT_STEP = 2;
    constexpr unsigned int ENTRY_DEPTH = 4;
    std::size_t const start = text.size();
    text.append(ENTRY_DEPTH, ' ');
    try {
        nlohmann::detail::serializer<json> printer(
            nlohmann::detail::output_adapter<char, std::string>(text), ' ', json::error_handler_t::strict);
        printer.dump(entry, true, false, INDENT_STEP, ENTRY_DEPTH);
    } catch (json::exception const&) {
        text.resize(start);
        return false;
    }
    return true;
}

} // namespace

std::vector<std::string> catalog_model_ids(std::string_view model, std::vector<std::string> const& model_ids)
{
    std::vector<std::string> ids;
    std::unordered_set<std::string_view> seen;
    auto const consider = [&](std::string_view candidate) {
        std::string_view const trimmed = unicode::trim_white_space(candidate);
        if (trimmed.empty() || !seen.insert(trimmed).second)
            return;
        ids.emplace_back(trimmed);
    };
    consider(model);
    for (auto const& id : model_ids)
        consider(id);
    return ids;
}

std::size_t effort_rank(json const& level) noexcept
{
    json const* effort = level_effort(level);
    if (effort != nullptr) {
        auto const& text = effort->get_ref<std::string const&>();
        for (std::size_t index = 0; index < provider::REASONING_EFFORTS.size(); ++index) {
            if (provider::REASONING_EFFORTS[index] == text)
                return index;
        }
    }
    return std::numeric_limits<std::size_t>::max();
}

Result<CodexCatalog> build_codex_catalog(std::string_view model, std::vector<std::string> const& model_ids,
    std::optional<json> const& template_catalog, std::vector<ModelMeta> const& models)
{
    std::vector<std::string> const ids = catalog_model_ids(model, model_ids);
    if (ids.empty())
        return fail(std::string(NO_MODEL));

    Sources const sources(template_catalog, models);
    CodexCatalog catalog;
    catalog.text = "{\n  \"models\": [\n";
    for (std::size_t position = 0; position < ids.size(); ++position) {
        std::string const& id = ids[position];
        json entry = default_entry();
        json const* template_entry = sources.template_entry(id);
        if (template_entry != nullptr)
            copy_keys(*template_entry, entry);
        ModelMeta const* record = sources.record(id);
        if (record != nullptr) {
            copy_keys(record->catalog_fields, entry);
            derive_reasoning_levels(*record, entry);
        }
        derive_default_level(entry);
        if (derive_context_window(record, template_entry, entry))
            ++catalog.default_context_count;
        set_identity(record, id, position, entry);
        if (position > 0)
            catalog.text += ",\n";
        if (!append_entry(entry, catalog.text))
            return fail(std::string(CANNOT_SERIALIZE));
        // Room for all entries at the average size so far and a quarter more, made again whenever
        // it runs short: growing a text of many megabytes step by step copies it each time, while
        // room never written costs nothing.
        std::size_t const printed = position + 1;
        if (catalog.text.capacity() - catalog.text.size() < catalog.text.size() / printed * 2) {
            std::size_t const average = catalog.text.size() / printed + 1;
            catalog.text.reserve(catalog.text.size() + average * ((ids.size() - printed) * 5 / 4 + 2));
        }
    }
    catalog.model_count = ids.size();
    catalog.text += "\n  ]\n}\n";
    return catalog;
}

} // namespace lumetra::config

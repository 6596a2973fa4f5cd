#include "config/codex_catalog.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "formats/strict_json.hpp"
#include "formats/unicode.hpp"
#include "platform/memory.hpp"

namespace lumetra::config {

namespace {

using nlohmann::json;
using provider::ModelMeta;

constexpr std::string_view NO_MODEL = "Codex catalog requires a model";
constexpr std::string_view CANNOT_SERIALIZE = "Cannot serialize Codex catalog";
constexpr std::string_view LEVELS_KEY = "supported_reasoning_levels";
constexpr std::string_view VIA_LUMETRA = " (via Lumetra)";
constexpr std::string_view MEDIUM = provider::REASONING_EFFORTS[3];
static_assert(MEDIUM == "medium");
// How many entries are printed before room is made for the rest by their sizes.
constexpr std::size_t ENTRIES_BEFORE_ROOM = 64;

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

// The first of the keys added under each id, in one flat table with room for twice as many: a list
// of tens of thousands of models would otherwise allocate, and later free, a node per id. A slot is
// the key's index and a part of its hash, so that the table of such a list stays small enough for
// the processor's cache and a key's text is compared only where the hashes agree. `KeyOf` gives
// the id of a key's index.
template <class KeyOf> class FirstById {
public:
    FirstById(std::size_t count, KeyOf key_of)
        : m_slots(std::bit_ceil(std::max<std::size_t>(16, count * 2)))
        , m_mask(m_slots.size() - 1)
        , m_key_of(std::move(key_of))
    {
    }

    [[nodiscard]] static std::size_t hash(std::string_view id) { return std::hash<std::string_view> {}(id); }

    // The index the id was added with first, or nothing.
    [[nodiscard]] std::optional<std::uint32_t> find(std::string_view id, std::size_t hash) const
    {
        std::uint32_t const check = check_of(hash);
        for (std::size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            Slot const& slot = m_slots[at];
            if (slot.index == 0)
                return std::nullopt;
            if (slot.check == check && same_id(m_key_of(slot.index - 1), id))
                return slot.index - 1;
        }
    }

    // Keeps the index an id was added with first. True when the id is new.
    bool add(std::string_view id, std::size_t hash, std::uint32_t index)
    {
        std::uint32_t const check = check_of(hash);
        for (std::size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            Slot& slot = m_slots[at];
            if (slot.index == 0) {
                slot = Slot { check, index + 1 };
                return true;
            }
            if (slot.check == check && same_id(m_key_of(slot.index - 1), id))
                return false;
        }
    }

private:
    struct Slot {
        std::uint32_t check = 0;
        std::uint32_t index = 0; // One past the key's index; 0 for a free slot.
    };

    // The hash's upper bits: its lower ones already chose the slot.
    static std::uint32_t check_of(std::size_t hash)
    {
        return static_cast<std::uint32_t>(hash >> (std::numeric_limits<std::size_t>::digits - 32));
    }

    static bool same_id(std::string_view left, std::string_view right)
    {
        return left.size() == right.size() && std::memcmp(left.data(), right.data(), left.size()) == 0;
    }

    std::vector<Slot> m_slots;
    std::size_t m_mask;
    KeyOf m_key_of;
};

template <class KeyOf> FirstById(std::size_t, KeyOf) -> FirstById<KeyOf>;

// One entry of the catalog: its id, trimmed, and its sources.
struct Entry {
    std::string_view id;
    json const* template_entry = nullptr;
    ModelMeta const* record = nullptr;
};

json const* template_entries(std::optional<json> const& template_catalog)
{
    if (!template_catalog || !template_catalog->is_object())
        return nullptr;
    auto const entries = template_catalog->find("models");
    return entries != template_catalog->end() && entries->is_array() ? &*entries : nullptr;
}

// The entries of the catalog in their order: the chosen model, then the model ids, each trimmed of
// Unicode white space, blanks and repeats dropped (the first occurrence keeps its place), each with
// its template entry and its provider record, found once here. Ids and records are looked up in one
// table of the records: an id found there is dropped as a repeat once its record is taken, and only
// ids without a record need a table of their own. Indexes are kept in 32 bits: no provider's answer
// comes near four billion models.
std::vector<Entry> find_entries(std::string_view chosen, std::vector<std::string> const& model_ids,
    std::optional<json> const& template_catalog, std::vector<ModelMeta> const& models)
{
    // The template's entries by slug; the first object of a slug wins.
    std::vector<std::pair<std::string_view, json const*>> slugs;
    if (json const* entries = template_entries(template_catalog)) {
        slugs.reserve(entries->size());
        for (json const& element : *entries) {
            json const* slug = member(element, "slug");
            if (slug != nullptr && slug->is_string())
                slugs.emplace_back(slug->get_ref<std::string const&>(), &element);
        }
    }
    FirstById template_table(slugs.size(), [&slugs](std::uint32_t index) { return slugs[index].first; });
    for (std::size_t index = 0; index < slugs.size(); ++index)
        template_table.add(slugs[index].first, template_table.hash(slugs[index].first), index);

    // The first record of an id wins.
    FirstById records(models.size(), [&models](std::uint32_t index) { return std::string_view(models[index].id); });
    for (std::size_t index = 0; index < models.size(); ++index)
        records.add(models[index].id, records.hash(models[index].id), static_cast<std::uint32_t>(index));
    std::vector<char> taken(models.size(), 0);

    std::vector<Entry> entries;
    // A list of many thousands of models otherwise grows step by step.
    entries.reserve(model_ids.size() + 1);
    auto const entry_id = [&entries](std::uint32_t index) { return entries[index].id; };
    std::optional<FirstById<decltype(entry_id)>> without_record;
    auto const consider = [&](std::string_view candidate) {
        std::string_view const id = unicode::trim_white_space(candidate);
        if (id.empty())
            return;
        std::size_t const hash = records.hash(id);
        Entry entry { id };
        if (auto const found = records.find(id, hash)) {
            if (taken[*found] != 0)
                return;
            taken[*found] = 1;
            entry.record = &models[*found];
        } else {
            // Made at the first such id, with room for every id that is left.
            if (!without_record)
                without_record.emplace(model_ids.size() + 1, entry_id);
            if (!without_record->add(id, hash, static_cast<std::uint32_t>(entries.size())))
                return;
        }
        if (!slugs.empty()) {
            if (auto const found = template_table.find(id, hash))
                entry.template_entry = slugs[*found].second;
        }
        entries.push_back(entry);
    };
    consider(chosen);
    for (auto const& id : model_ids)
        consider(id);
    return entries;
}

json const* level_effort(json const& level)
{
    json const* effort = member(level, "effort");
    return effort != nullptr && effort->is_string() ? effort : nullptr;
}

// One reasoning level of an entry: an element of the template's or the provider's list, or one of
// REASONING_EFFORTS that the builder adds, whose description is its effort id.
struct Level {
    json const* source = nullptr;
    std::string_view added;
    // The added level as it is printed in its place in the document.
    std::string_view printed = {};
    // Its place in REASONING_EFFORTS (`effort_rank`), worked out once.
    std::size_t rank = 0;

    [[nodiscard]] std::optional<std::string_view> effort() const
    {
        if (source == nullptr)
            return added;
        json const* found = level_effort(*source);
        return found != nullptr ? std::optional<std::string_view>(found->get_ref<std::string const&>()) : std::nullopt;
    }
};

Level source_level(json const& source)
{
    return Level { &source, {}, {}, effort_rank(source) };
}

bool has_effort(std::vector<Level> const& levels, std::string_view effort)
{
    return std::any_of(levels.begin(), levels.end(), [&](Level const& level) { return level.effort() == effort; });
}

std::optional<std::uint64_t> non_negative_integer(json const& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// The values every entry may be given whatever its sources say.
struct Constants {
    json null_value = nullptr;
    json false_value = false;
    json true_value = true;
    json list_value = "list";
    json none_value = "none";
    json default_window = DEFAULT_CONTEXT_WINDOW;
};

Constants const& constants()
{
    static Constants const values;
    return values;
}

constexpr unsigned int STEP = 2;
constexpr unsigned int KEY_DEPTH = 6; // An entry's keys: two levels in, and the entry's own.
constexpr std::string_view KEY_INDENT = "      ";
constexpr std::string_view LEVEL_INDENT = "        ";
static_assert(KEY_INDENT.size() == KEY_DEPTH && LEVEL_INDENT.size() == KEY_DEPTH + STEP);

// Keys in the order of the JSON objects' own map (bytes compared unsigned).
bool key_before(std::string_view left, std::string_view right)
{
    // Keys are short: a loop in place costs less than a call to compare them.
    std::size_t const common = std::min(left.size(), right.size());
    for (std::size_t index = 0; index < common; ++index) {
        if (left[index] != right[index])
            return static_cast<unsigned char>(left[index]) < static_cast<unsigned char>(right[index]);
    }
    return left.size() < right.size();
}

bool same_key(std::string_view left, std::string_view right)
{
    if (left.size() != right.size())
        return false;
    for (std::size_t index = 0; index < left.size(); ++index) {
        if (left[index] != right[index])
            return false;
    }
    return true;
}

// One key of an entry and where its value stands. `prefix` is the key's printed start of line,
// `line` the whole printed line while the value is the defaults' own: the same text in every
// entry, printed once rather than once per entry.
struct Field {
    std::string_view key;
    json const* value;
    std::string_view prefix = {};
    std::string_view line = {};
};

// The default entry's fields with their printed lines, and the added levels' printed texts.
struct Printed {
    static std::string fixed_line(std::string_view key, json const& value)
    {
        std::string line(KEY_INDENT);
        // Plain ASCII: neither print can fail.
        (void)strict_json::append_quoted(line, key);
        line += ": ";
        (void)strict_json::append_printed(line, value, STEP, KEY_DEPTH);
        return line;
    }

    std::vector<std::string> prefixes;
    std::vector<std::string> lines;
    std::vector<Field> defaults;
    std::array<std::string, provider::REASONING_EFFORTS.size()> levels;
    // The lines of the fixed values every entry may be given (`Constants`).
    std::string list_visibility;
    std::string in_api;
    std::string no_availability_nux;
    std::string no_upgrade;
    std::string no_reasoning_summaries;
    std::string no_default_reasoning_summary;

    Printed()
    {
        json const& entry = default_entry();
        prefixes.reserve(entry.size());
        lines.reserve(entry.size());
        for (auto const& [key, value] : entry.items()) {
            std::string prefix(KEY_INDENT);
            // The defaults are plain ASCII: neither print can fail.
            (void)strict_json::append_quoted(prefix, key);
            prefix += ": ";
            std::string line = prefix;
            (void)strict_json::append_printed(line, value, STEP, KEY_DEPTH);
            prefixes.push_back(std::move(prefix));
            lines.push_back(std::move(line));
        }
        std::size_t index = 0;
        for (auto const& [key, value] : entry.items()) {
            defaults.push_back(Field { key, &value, prefixes[index], lines[index] });
            ++index;
        }
        Constants const& fixed = constants();
        list_visibility = fixed_line("visibility", fixed.list_value);
        in_api = fixed_line("supported_in_api", fixed.true_value);
        no_availability_nux = fixed_line("availability_nux", fixed.null_value);
        no_upgrade = fixed_line("upgrade", fixed.null_value);
        no_reasoning_summaries = fixed_line("supports_reasoning_summaries", fixed.false_value);
        no_default_reasoning_summary = fixed_line("default_reasoning_summary", fixed.none_value);
        for (std::size_t effort = 0; effort < levels.size(); ++effort) {
            // {"description": effort, "effort": effort}, as dump lays it out one level deeper.
            std::string_view const name = provider::REASONING_EFFORTS[effort];
            levels[effort] = fmt::format(
                "{{\n{0}  \"description\": \"{1}\",\n{0}  \"effort\": \"{1}\"\n{0}}}", LEVEL_INDENT, name);
        }
    }
};

Printed const& printed()
{
    static Printed const texts;
    return texts;
}

// A key of the defaults with its place in a fresh entry: keys the entry gains before it only move
// it further on, so it is found from there by the identity of its text, without a search.
struct Known {
    std::string_view key;
    std::size_t at;
};

Known known(std::string_view key)
{
    auto const& defaults = printed().defaults;
    auto const at
        = std::find_if(defaults.begin(), defaults.end(), [&](Field const& field) { return same_key(field.key, key); });
    return Known { at->key, static_cast<std::size_t>(at - defaults.begin()) };
}

// The keys of the defaults that every entry looks at or sets by name.
struct KnownKeys {
    Known supported_reasoning_levels = known("supported_reasoning_levels");
    Known supports_reasoning_summaries = known("supports_reasoning_summaries");
    Known default_reasoning_level = known("default_reasoning_level");
    Known context_window = known("context_window");
    Known max_context_window = known("max_context_window");
    Known slug = known("slug");
    Known display_name = known("display_name");
    Known description = known("description");
    Known visibility = known("visibility");
    Known supported_in_api = known("supported_in_api");
    Known priority = known("priority");
    Known availability_nux = known("availability_nux");
    Known upgrade = known("upgrade");
};

KnownKeys const& keys()
{
    static KnownKeys const known_keys;
    return known_keys;
}

// The keys of an entry that has no template entry and whose provider record names only keys of the
// provider's own set, in the order they print: the defaults' keys and the summary default. Such an
// entry, by far the most common, is printed from a layout made once (`Layout`) instead of being
// assembled key by key.
enum class Slot : std::uint8_t {
    ApplyPatchToolType,
    AvailabilityNux,
    BaseInstructions,
    ContextWindow,
    DefaultReasoningLevel,
    DefaultReasoningSummary,
    DefaultVerbosity,
    Description,
    DisplayName,
    ExperimentalSupportedTools,
    InputModalities,
    MaxContextWindow,
    Priority,
    ShellType,
    Slug,
    SupportVerbosity,
    SupportedInApi,
    SupportedReasoningLevels,
    SupportsParallelToolCalls,
    SupportsReasoningSummaries,
    TruncationPolicy,
    Upgrade,
    Visibility,
};

constexpr std::size_t SLOT_COUNT = 23;

constexpr std::array<std::string_view, SLOT_COUNT> SLOT_KEYS = {
    "apply_patch_tool_type",
    "availability_nux",
    "base_instructions",
    "context_window",
    "default_reasoning_level",
    "default_reasoning_summary",
    "default_verbosity",
    "description",
    "display_name",
    "experimental_supported_tools",
    "input_modalities",
    "max_context_window",
    "priority",
    "shell_type",
    "slug",
    "support_verbosity",
    "supported_in_api",
    "supported_reasoning_levels",
    "supports_parallel_tool_calls",
    "supports_reasoning_summaries",
    "truncation_policy",
    "upgrade",
    "visibility",
};

constexpr std::size_t slot_index(Slot slot)
{
    return static_cast<std::size_t>(slot);
}

// The keys a provider record may name (`ModelMeta::catalog_fields`); any other key of a record
// sends its entry down the general path.
constexpr std::array<bool, SLOT_COUNT> PROVIDER_SLOTS = [] {
    std::array<bool, SLOT_COUNT> provider {};
    for (Slot const slot : { Slot::DisplayName, Slot::Description, Slot::ContextWindow, Slot::MaxContextWindow,
             Slot::SupportsParallelToolCalls, Slot::SupportsReasoningSummaries, Slot::DefaultReasoningSummary,
             Slot::SupportVerbosity, Slot::DefaultVerbosity, Slot::InputModalities, Slot::SupportedReasoningLevels,
             Slot::DefaultReasoningLevel })
        provider[slot_index(slot)] = true;
    return provider;
}();

// The slot of a key of the provider's set: a record names a few, each looked for by its length
// first among the twelve.
std::optional<std::size_t> provider_slot(std::string_view key)
{
    static constexpr auto PROVIDER_SLOT_LIST = [] {
        std::array<std::size_t, std::count(PROVIDER_SLOTS.begin(), PROVIDER_SLOTS.end(), true)> list {};
        std::size_t next = 0;
        for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
            if (PROVIDER_SLOTS[slot])
                list[next++] = slot;
        }
        return list;
    }();
    for (std::size_t const slot : PROVIDER_SLOT_LIST) {
        if (SLOT_KEYS[slot].size() == key.size() && SLOT_KEYS[slot] == key)
            return slot;
    }
    return std::nullopt;
}

// Keys whose value differs between entries of the layout: the provider's and the identity's.
constexpr bool varies(std::size_t slot)
{
    return PROVIDER_SLOTS[slot] || slot == slot_index(Slot::Priority) || slot == slot_index(Slot::Slug);
}

// The printed texts of the layout. The fixed keys' lines (the defaults', and the forced values'
// which are the defaults' too) are joined into runs with their separators, so that an entry is a
// few copies of long texts with its own values between them.
struct Layout {
    // The default value of each key; none for the summary default, which only some entries have.
    std::array<json const*, SLOT_COUNT> defaults {};
    std::array<std::string, SLOT_COUNT> prefixes;
    std::array<std::string, SLOT_COUNT> default_lines;
    // The text printed before each key that varies: the fixed lines since the previous one, and
    // the separator before its own line last.
    std::array<std::string, SLOT_COUNT> leads;
    // The fixed lines after the last key that varies, and the entry's end.
    std::string tail;

    Layout()
    {
        json const& entry = default_entry();
        for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
            std::string prefix(KEY_INDENT);
            // Plain ASCII keys and defaults: neither print can fail.
            (void)strict_json::append_quoted(prefix, SLOT_KEYS[slot]);
            prefix += ": ";
            auto const found = entry.find(SLOT_KEYS[slot]);
            if (found != entry.end()) {
                defaults[slot] = &*found;
                default_lines[slot] = prefix;
                (void)strict_json::append_printed(default_lines[slot], *found, STEP, KEY_DEPTH);
            }
            prefixes[slot] = std::move(prefix);
        }
        std::string run = "    {\n";
        for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
            if (slot > 0)
                run += ",\n";
            if (varies(slot)) {
                leads[slot] = std::move(run);
                run.clear();
            } else {
                run += default_lines[slot];
            }
        }
        tail = std::move(run);
        tail += "\n    }";
    }
};

Layout const& layout()
{
    static Layout const texts;
    return texts;
}

// One entry as its keys and where each value stands: in the defaults, the template entry, the
// provider's fields, or the values derived for this entry. Nothing is copied until it is printed,
// straight into the catalog's text: building a JSON value per entry and printing it took most of a
// long catalog's time.
class EntryPrinter {
public:
    // Prints the entry of `id` at `position`; false when a text in it is not UTF-8.
    bool append(std::string_view id, std::size_t position, json const* template_entry, ModelMeta const* record,
        EntryLayouts layouts, bool& defaulted_window, std::string& text)
    {
        if (layouts == EntryLayouts::Used && template_entry == nullptr && place(record)) {
            append_from_layout(id, position, record, defaulted_window, text);
            return !m_unprintable;
        }
        m_fields.assign(printed().defaults.begin(), printed().defaults.end());
        m_levels.clear();
        m_levels_derived = false;
        if (template_entry != nullptr)
            overlay(*template_entry);
        if (record != nullptr) {
            overlay(record->catalog_fields);
            derive_reasoning_levels(*record);
        }
        derive_default_level();
        defaulted_window = derive_context_window(record, template_entry);
        set_identity(record, id, position);
        return print(text);
    }

private:
    // How the layout prints a key's value in this entry.
    enum class Kind : std::uint8_t {
        Absent, // not in this entry
        Value, // `value`, by its line when it is the default
        Line, // `text`, a whole line made once
        Quoted, // `text`, quoted
        QuotedText, // `text`, quoted already
        Described, // `text` and VIA_LUMETRA, quoted as one
        QuotedDescribed, // `text` quoted already, VIA_LUMETRA put before its closing quote
        Number, // `number`
        Levels, // the derived levels
    };

    struct Placed {
        Kind kind = Kind::Absent;
        json const* value = nullptr;
        std::string_view text = {};
        std::uint64_t number = 0;
    };

    // The defaults, then the record's keys, in the layout's slots; false when the record names a key
    // outside the provider's set, whose entry then has keys the layout does not hold.
    bool place(ModelMeta const* record)
    {
        static std::array<Placed, SLOT_COUNT> const DEFAULTS = [] {
            std::array<Placed, SLOT_COUNT> placed {};
            for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
                if (json const* value = layout().defaults[slot])
                    placed[slot] = Placed { Kind::Value, value };
            }
            return placed;
        }();
        m_placed = DEFAULTS;
        if (record == nullptr)
            return true;
        if (!record->catalog_fields.is_object())
            return false;
        for (auto const& [key, value] : record->catalog_fields.get_ref<json::object_t const&>()) {
            auto const slot = provider_slot(key);
            if (!slot)
                return false;
            m_placed[*slot] = Placed { Kind::Value, &value };
        }
        return true;
    }

    Placed& at(Slot slot) { return m_placed[slot_index(slot)]; }

    // The general path's derivations, the same decisions in the same order, on the slots `place`
    // filled.
    void append_from_layout(
        std::string_view id, std::size_t position, ModelMeta const* record, bool& defaulted_window, std::string& text)
    {
        Layout const& texts = layout();
        Constants const& fixed = constants();
        bool provider_levels = false;
        json const* provider_window = nullptr;
        json const* provider_description = nullptr;
        if (record != nullptr) {
            // A value that is not the default's own is the record's (`place`).
            provider_levels = at(Slot::SupportedReasoningLevels).value
                != texts.defaults[slot_index(Slot::SupportedReasoningLevels)];
            json const* window = at(Slot::ContextWindow).value;
            provider_window = window != texts.defaults[slot_index(Slot::ContextWindow)] ? window : nullptr;
            json const* description = at(Slot::Description).value;
            provider_description = description != texts.defaults[slot_index(Slot::Description)] ? description : nullptr;
        }

        // The reasoning levels and the default level.
        m_levels.clear();
        json const& current_levels = *at(Slot::SupportedReasoningLevels).value;
        if (current_levels.is_array()) {
            for (json const& level : current_levels)
                m_levels.push_back(source_level(level));
        }
        if (record != nullptr) {
            if (!provider_levels && record->reasoning_disabled) {
                m_levels.clear();
                at(Slot::SupportsReasoningSummaries) = Placed { Kind::Line, nullptr, printed().no_reasoning_summaries };
                at(Slot::DefaultReasoningSummary)
                    = Placed { Kind::Line, nullptr, printed().no_default_reasoning_summary };
            } else {
                complete_levels(*record, provider_levels);
            }
            at(Slot::SupportedReasoningLevels) = Placed { Kind::Levels };
        }
        json const& chosen = *at(Slot::DefaultReasoningLevel).value;
        if (m_levels.empty()) {
            at(Slot::DefaultReasoningLevel) = Placed { Kind::Value, &fixed.null_value };
        } else if (chosen.is_string() && has_effort(m_levels, chosen.get_ref<std::string const&>())) {
            // It stays.
        } else if (has_effort(m_levels, MEDIUM)) {
            at(Slot::DefaultReasoningLevel) = Placed { Kind::Quoted, nullptr, MEDIUM };
        } else if (auto const first = m_levels.front().effort()) {
            at(Slot::DefaultReasoningLevel) = Placed { Kind::Quoted, nullptr, *first };
        } else {
            at(Slot::DefaultReasoningLevel) = Placed { Kind::Value, &fixed.null_value };
        }

        // The context windows.
        bool const supplied = provider_window != nullptr && provider::is_positive_integer(*provider_window);
        if (!supplied) {
            at(Slot::ContextWindow) = Placed { Kind::Value, &fixed.default_window };
            at(Slot::MaxContextWindow) = Placed { Kind::Value, &fixed.default_window };
        }
        std::uint64_t const effective
            = non_negative_integer(*at(Slot::ContextWindow).value).value_or(DEFAULT_CONTEXT_WINDOW);
        auto const maximum = non_negative_integer(*at(Slot::MaxContextWindow).value);
        if (!maximum || *maximum < effective)
            at(Slot::MaxContextWindow) = Placed { Kind::Number, nullptr, {}, effective };
        defaulted_window = !supplied;

        // The identity; the fixed keys are the layout's own text. The id is quoted once for the up
        // to three places it is printed in.
        m_quoted_id.clear();
        if (!strict_json::append_quoted(m_quoted_id, id)) {
            m_unprintable = true;
            return;
        }
        at(Slot::Slug) = Placed { Kind::QuotedText, nullptr, m_quoted_id };
        json const& display_name = *at(Slot::DisplayName).value;
        bool const named = display_name.is_string() && !display_name.get_ref<std::string const&>().empty();
        if (!named)
            at(Slot::DisplayName) = Placed { Kind::QuotedText, nullptr, m_quoted_id };
        if (provider_description != nullptr && provider_description->is_string())
            at(Slot::Description)
                = Placed { Kind::Described, nullptr, provider_description->get_ref<std::string const&>() };
        else if (named)
            at(Slot::Description) = Placed { Kind::Described, nullptr, display_name.get_ref<std::string const&>() };
        else
            at(Slot::Description) = Placed { Kind::QuotedDescribed, nullptr, m_quoted_id };
        at(Slot::Priority) = Placed { Kind::Number, nullptr, {}, position };

        m_unprintable = !print_layout(text);
    }

    // The levels of the entry (`m_levels`, its current list) completed with the missing efforts
    // unless the provider named its own, without those the provider switched off, in rank order.
    void complete_levels(ModelMeta const& record, bool provider_levels)
    {
        if (!provider_levels && m_levels.empty()) {
            // The usual list: every effort added, none to look for first.
            for (std::size_t index = 0; index < provider::REASONING_EFFORTS.size(); ++index)
                m_levels.push_back(
                    Level { nullptr, provider::REASONING_EFFORTS[index], printed().levels[index], index });
        } else if (!provider_levels) {
            for (std::size_t index = 0; index < provider::REASONING_EFFORTS.size(); ++index) {
                std::string_view const effort = provider::REASONING_EFFORTS[index];
                if (!has_effort(m_levels, effort))
                    m_levels.push_back(Level { nullptr, effort, printed().levels[index], index });
            }
        }
        std::erase_if(m_levels, [&](Level const& level) {
            auto const effort = level.effort();
            if (!effort)
                return true;
            if (record.effort_support.empty())
                return false;
            // A handful of flags: looked at in turn, without a key made for the search.
            for (auto const& [name, supported] : record.effort_support) {
                if (name == *effort)
                    return !supported;
            }
            return false;
        });
        auto const by_rank = [](Level const& left, Level const& right) { return left.rank < right.rank; };
        // Most lists are in order already: the added levels come in REASONING_EFFORTS' order.
        if (!std::is_sorted(m_levels.begin(), m_levels.end(), by_rank))
            std::stable_sort(m_levels.begin(), m_levels.end(), by_rank);
    }

    static void append_number(std::string& text, std::uint64_t number)
    {
        std::array<char, 24> digits {};
        auto const end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
        text.append(digits.data(), end);
    }

    // What the layout prints for one slot: its lead, then its line or its key and value.
    bool print_slot(std::size_t slot, std::string& text) const
    {
        Layout const& texts = layout();
        Placed const& placed = m_placed[slot];
        std::string const& lead = texts.leads[slot];
        switch (placed.kind) {
        case Kind::Absent:
            // Its separator goes with it.
            text.append(lead, 0, lead.size() - 2);
            return true;
        case Kind::Value:
            if (placed.value == texts.defaults[slot]) {
                text += lead;
                text += texts.default_lines[slot];
                return true;
            }
            break;
        case Kind::Line:
            text += lead;
            text += placed.text;
            return true;
        default:
            break;
        }
        text += lead;
        text += texts.prefixes[slot];
        return print_value(slot, text);
    }

    // The value of a slot printed after its key (not a default's, not a whole line).
    bool print_value(std::size_t slot, std::string& text) const
    {
        Placed const& placed = m_placed[slot];
        switch (placed.kind) {
        case Kind::Absent:
        case Kind::Line:
            break;
        case Kind::Value:
            return strict_json::append_printed(text, *placed.value, STEP, KEY_DEPTH);
        case Kind::Quoted:
            return strict_json::append_quoted(text, placed.text);
        case Kind::QuotedText:
            text += placed.text;
            break;
        case Kind::Described:
            // The suffix is plain ASCII: the text quoted, then the suffix before its closing quote.
            if (!strict_json::append_quoted(text, placed.text))
                return false;
            text.pop_back();
            text += VIA_LUMETRA;
            text += '"';
            break;
        case Kind::QuotedDescribed:
            text.append(placed.text.data(), placed.text.size() - 1);
            text += VIA_LUMETRA;
            text += '"';
            break;
        case Kind::Number:
            append_number(text, placed.number);
            break;
        case Kind::Levels:
            return print_levels(text);
        }
        return true;
    }

    // How a slot that varies is printed in this entry: the same text in every entry of its shape
    // (a default, a fixed line, a fixed effort, a list of added levels, or nothing), or the entry's
    // own value, a hole in the shape.
    struct ShapeSlot {
        Kind kind = Kind::Absent;
        bool hole = false;
        std::uintptr_t identity = 0;

        bool operator==(ShapeSlot const&) const = default;
    };

    [[nodiscard]] ShapeSlot shape_slot(std::size_t slot) const
    {
        Placed const& placed = m_placed[slot];
        auto const same_everywhere = [&](void const* identity) {
            return ShapeSlot { placed.kind, false, reinterpret_cast<std::uintptr_t>(identity) };
        };
        switch (placed.kind) {
        case Kind::Absent:
            return same_everywhere(nullptr);
        case Kind::Value:
            // The defaults and the fixed values are made once; any other value is the record's.
            if (placed.value == layout().defaults[slot] || is_constant(placed.value))
                return same_everywhere(placed.value);
            break;
        case Kind::Line:
            return same_everywhere(placed.text.data());
        case Kind::Quoted:
            // An effort of REASONING_EFFORTS, where the levels were added; any other is the record's.
            for (std::string_view const effort : provider::REASONING_EFFORTS) {
                if (placed.text.data() == effort.data() && placed.text.size() == effort.size())
                    return same_everywhere(effort.data());
            }
            break;
        case Kind::Levels:
            if (m_levels.empty())
                return ShapeSlot { placed.kind, false, 1 };
            // As `print_levels` tells the lists it copies.
            if (auto const added = added_levels(); added && std::popcount(*added) == static_cast<int>(m_levels.size()))
                return ShapeSlot { placed.kind, false, *added + 2 };
            break;
        default:
            break;
        }
        return ShapeSlot { placed.kind, true, 0 };
    }

    static bool is_constant(json const* value)
    {
        Constants const& fixed = constants();
        for (json const* constant : { &fixed.null_value, &fixed.false_value, &fixed.true_value, &fixed.list_value,
                 &fixed.none_value, &fixed.default_window }) {
            if (value == constant)
                return true;
        }
        return false;
    }

    // The slots that vary, in their order.
    static constexpr auto VARYING = [] {
        std::array<std::size_t, SLOT_COUNT> list {};
        std::size_t next = 0;
        for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
            if (varies(slot))
                list[next++] = slot;
        }
        return std::pair { list, next };
    }();
    static constexpr std::size_t VARYING_COUNT = VARYING.second;

    using Shape = std::array<ShapeSlot, VARYING_COUNT>;

    // The text of a shape with its holes: the runs between them (each ends with the hole's key)
    // and the slots of the holes. An entry of the shape is its runs with its own values between.
    struct Skeleton {
        Shape shape;
        std::string runs;
        std::array<std::uint32_t, VARYING_COUNT> run_ends {};
        std::array<std::uint8_t, VARYING_COUNT> hole_slots {};
        std::size_t holes = 0;
    };

    Skeleton const& skeleton(Shape const& shape)
    {
        if (m_skeleton_count > 0 && m_skeletons[m_last_skeleton].shape == shape)
            return m_skeletons[m_last_skeleton];
        for (std::size_t index = 0; index < m_skeleton_count; ++index) {
            if (m_skeletons[index].shape == shape) {
                m_last_skeleton = index;
                return m_skeletons[index];
            }
        }
        // A new shape takes a free place, or the place after the last one taken.
        std::size_t const index
            = m_skeleton_count < m_skeletons.size() ? m_skeleton_count++ : (m_last_skeleton + 1) % m_skeletons.size();
        Skeleton& made = m_skeletons[index];
        made.shape = shape;
        made.runs.clear();
        made.holes = 0;
        Layout const& texts = layout();
        for (std::size_t at = 0; at < VARYING_COUNT; ++at) {
            std::size_t const slot = VARYING.first[at];
            if (shape[at].hole) {
                made.runs += texts.leads[slot];
                made.runs += texts.prefixes[slot];
                made.run_ends[made.holes] = static_cast<std::uint32_t>(made.runs.size());
                made.hole_slots[made.holes++] = static_cast<std::uint8_t>(slot);
            } else {
                // Only the fixed texts are printed here, and they cannot fail.
                (void)print_slot(slot, made.runs);
            }
        }
        made.runs += texts.tail;
        m_last_skeleton = index;
        return made;
    }

    // The entry from the skeleton of its shape: most entries share one of a few shapes, whose fixed
    // texts are then copied as a few long runs instead of key by key.
    bool print_layout(std::string& text)
    {
        Shape shape;
        for (std::size_t at = 0; at < VARYING_COUNT; ++at)
            shape[at] = shape_slot(VARYING.first[at]);
        Skeleton const& made = skeleton(shape);
        std::size_t from = 0;
        for (std::size_t hole = 0; hole < made.holes; ++hole) {
            text.append(made.runs, from, made.run_ends[hole] - from);
            from = made.run_ends[hole];
            if (!print_value(made.hole_slots[hole], text))
                return false;
        }
        text.append(made.runs, from);
        return true;
    }

    Field& set(std::string_view key, json const& value)
    {
        auto const at = std::lower_bound(m_fields.begin(), m_fields.end(), key,
            [](Field const& field, std::string_view wanted) { return key_before(field.key, wanted); });
        if (at != m_fields.end() && same_key(at->key, key)) {
            at->value = &value;
            at->line = {};
            return *at;
        }
        return *m_fields.insert(at, Field { key, &value });
    }

    Field* find(Known const& known)
    {
        for (std::size_t at = known.at; at < m_fields.size(); ++at) {
            if (m_fields[at].key.data() == known.key.data())
                return &m_fields[at];
        }
        return nullptr;
    }

    [[nodiscard]] Field const* find(Known const& known) const
    {
        for (std::size_t at = known.at; at < m_fields.size(); ++at) {
            if (m_fields[at].key.data() == known.key.data())
                return &m_fields[at];
        }
        return nullptr;
    }

    Field& set(Known const& known, json const& value)
    {
        Field* field = find(known);
        if (field == nullptr)
            return set(known.key, value);
        field->value = &value;
        field->line = {};
        return *field;
    }

    [[nodiscard]] json const& get(Known const& known) const
    {
        Field const* field = find(known);
        return field != nullptr ? *field->value : get(known.key);
    }

    void set_fixed(Known const& known, json const& value, std::string_view line) { set(known, value).line = line; }

    // A fixed value with its printed line.
    void set_fixed(std::string_view key, json const& value, std::string_view line) { set(key, value).line = line; }

    [[nodiscard]] json const& get(std::string_view key) const
    {
        auto const at = std::lower_bound(m_fields.begin(), m_fields.end(), key,
            [](Field const& field, std::string_view wanted) { return key_before(field.key, wanted); });
        return at != m_fields.end() && same_key(at->key, key) ? *at->value : constants().null_value;
    }

    // Every key of `source` replaces the one of that name or joins the entry.
    void overlay(json const& source)
    {
        if (!source.is_object())
            return;
        for (auto const& [key, value] : source.items())
            set(key, value);
    }

    void derive_reasoning_levels(ModelMeta const& record)
    {
        Constants const& fixed = constants();
        m_levels_derived = true;
        json const& current = get(keys().supported_reasoning_levels);
        bool const provider_levels = member(record.catalog_fields, LEVELS_KEY) != nullptr;
        if (!provider_levels && record.reasoning_disabled) {
            set_fixed(keys().supports_reasoning_summaries, fixed.false_value, printed().no_reasoning_summaries);
            set_fixed("default_reasoning_summary", fixed.none_value, printed().no_default_reasoning_summary);
            return;
        }
        if (current.is_array()) {
            for (json const& level : current)
                m_levels.push_back(source_level(level));
        }
        complete_levels(record, provider_levels);
    }

    void derive_default_level()
    {
        if (!m_levels_derived) {
            // Levels the builder did not touch are the entry's own value, whatever it holds.
            json const& current = get(keys().supported_reasoning_levels);
            if (current.is_array()) {
                for (json const& level : current)
                    m_levels.push_back(source_level(level));
            }
        }
        json const& chosen = get(keys().default_reasoning_level);
        if (m_levels.empty()) {
            set(keys().default_reasoning_level, constants().null_value);
        } else if (chosen.is_string() && has_effort(m_levels, chosen.get_ref<std::string const&>())) {
            // It stays.
        } else if (has_effort(m_levels, "medium")) {
            m_default_level = "medium";
            set(keys().default_reasoning_level, m_default_level);
        } else if (auto const first = m_levels.front().effort()) {
            m_default_level = std::string(*first);
            set(keys().default_reasoning_level, m_default_level);
        } else {
            set(keys().default_reasoning_level, constants().null_value);
        }
        if (!m_levels_derived)
            m_levels.clear();
    }

    // True when the entry fell back to the default window.
    bool derive_context_window(ModelMeta const* record, json const* template_entry)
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
            set(keys().context_window, constants().default_window);
            set(keys().max_context_window, constants().default_window);
        }
        std::uint64_t const effective
            = non_negative_integer(get(keys().context_window)).value_or(DEFAULT_CONTEXT_WINDOW);
        auto const maximum = non_negative_integer(get(keys().max_context_window));
        if (!maximum || *maximum < effective) {
            m_maximum_window = effective;
            set(keys().max_context_window, m_maximum_window);
        }
        return !supplied;
    }

    void set_identity(ModelMeta const* record, std::string_view id, std::size_t position)
    {
        Constants const& fixed = constants();
        m_slug = id;
        set(keys().slug, m_slug);
        json const& display_name = get(keys().display_name);
        if (!display_name.is_string() || display_name.get_ref<std::string const&>().empty())
            set(keys().display_name, m_slug);
        json const* provider_description = record != nullptr ? member(record->catalog_fields, "description") : nullptr;
        std::string const& described = provider_description != nullptr && provider_description->is_string()
            ? provider_description->get_ref<std::string const&>()
            : get(keys().display_name).get_ref<std::string const&>();
        std::string description;
        description.reserve(described.size() + VIA_LUMETRA.size());
        description += described;
        description += VIA_LUMETRA;
        m_description = std::move(description);
        set(keys().description, m_description);
        set_fixed(keys().visibility, fixed.list_value, printed().list_visibility);
        set_fixed(keys().supported_in_api, fixed.true_value, printed().in_api);
        m_priority = position;
        set(keys().priority, m_priority);
        set_fixed(keys().availability_nux, fixed.null_value, printed().no_availability_nux);
        set_fixed(keys().upgrade, fixed.null_value, printed().no_upgrade);
    }

    // The entry where it sits in the document, two levels in, exactly as printing the whole
    // document would.
    bool print(std::string& text) const
    {
        text += "    {\n";
        for (std::size_t index = 0; index < m_fields.size(); ++index) {
            Field const& field = m_fields[index];
            // Derived levels are printed from their sources, whatever the field's value.
            bool const derived_levels = m_levels_derived && same_key(field.key, LEVELS_KEY);
            if (!field.line.empty() && !derived_levels) {
                text += field.line;
            } else {
                if (!field.prefix.empty()) {
                    text += field.prefix;
                } else {
                    text += KEY_INDENT;
                    if (!strict_json::append_quoted(text, field.key))
                        return false;
                    text += ": ";
                }
                if (derived_levels) {
                    if (!print_levels(text))
                        return false;
                } else if (!strict_json::append_printed(text, *field.value, STEP, KEY_DEPTH)) {
                    return false;
                }
            }
            text += index + 1 < m_fields.size() ? ",\n" : "\n";
        }
        text += "    }";
        return true;
    }

    // The set of the levels' ranks when every level is an added one.
    [[nodiscard]] std::optional<std::size_t> added_levels() const
    {
        std::size_t added = 0;
        for (Level const& level : m_levels) {
            if (level.source != nullptr)
                return std::nullopt;
            added |= std::size_t { 1 } << level.rank;
        }
        return added;
    }

    bool print_levels(std::string& text) const
    {
        if (m_levels.empty()) {
            text += "[]";
            return true;
        }
        // Lists of added levels alone, the usual kind, are few: each is printed once, then copied.
        if (auto const added = added_levels(); added && std::popcount(*added) == static_cast<int>(m_levels.size())) {
            std::string& list = m_added_lists[*added];
            if (list.empty())
                print_level_list(list);
            text += list;
            return true;
        }
        return print_level_list(text);
    }

    bool print_level_list(std::string& text) const
    {
        constexpr unsigned int LEVEL = KEY_DEPTH + STEP;
        text += "[\n";
        for (std::size_t index = 0; index < m_levels.size(); ++index) {
            Level const& level = m_levels[index];
            text += LEVEL_INDENT;
            if (level.source != nullptr) {
                if (!strict_json::append_printed(text, *level.source, STEP, LEVEL))
                    return false;
            } else {
                text += level.printed;
            }
            text += index + 1 < m_levels.size() ? ",\n" : "\n";
        }
        text.append(KEY_DEPTH, ' ');
        text += ']';
        return true;
    }

    // The printed lists of added levels, by the set of their ranks.
    mutable std::array<std::string, std::size_t { 1 } << provider::REASONING_EFFORTS.size()> m_added_lists;
    std::array<Placed, SLOT_COUNT> m_placed;
    std::array<Skeleton, 8> m_skeletons;
    std::size_t m_skeleton_count = 0;
    std::size_t m_last_skeleton = 0;
    std::string m_quoted_id;
    bool m_unprintable = false;
    std::vector<Field> m_fields;
    std::vector<Level> m_levels;
    bool m_levels_derived = false;
    json m_slug;
    json m_description;
    json m_default_level;
    json m_maximum_window;
    json m_priority;
};

} // namespace

std::vector<std::string> catalog_model_ids(std::string_view model, std::vector<std::string> const& model_ids)
{
    std::vector<ModelMeta> const no_records;
    std::vector<std::string> ids;
    for (Entry const& entry : find_entries(model, model_ids, std::nullopt, no_records))
        ids.emplace_back(entry.id);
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

struct CodexCatalogPrinter::State {
    State(std::string_view model, std::vector<std::string> const& model_ids,
        std::optional<json> const& template_catalog, std::vector<ModelMeta> const& models, EntryLayouts entry_layouts)
        // The chosen model is the caller's view, perhaps of a temporary: the entries read it here.
        : chosen(model)
        , entries(find_entries(chosen, model_ids, template_catalog, models))
        , layouts(entry_layouts)
    {
    }

    std::string const chosen;
    std::vector<Entry> const entries;
    EntryLayouts layouts;
    EntryPrinter printer;
    std::size_t position = 0;
    bool opened = false;
    bool closed = false;
    bool failed = false;
    std::uint64_t default_context_count = 0;
    std::size_t largest_entry = 0;
};

CodexCatalogPrinter::CodexCatalogPrinter(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

CodexCatalogPrinter::CodexCatalogPrinter(CodexCatalogPrinter&&) noexcept = default;
CodexCatalogPrinter& CodexCatalogPrinter::operator=(CodexCatalogPrinter&&) noexcept = default;
CodexCatalogPrinter::~CodexCatalogPrinter() = default;

Result<CodexCatalogPrinter> CodexCatalogPrinter::start(std::string_view model,
    std::vector<std::string> const& model_ids, std::optional<json> const& template_catalog,
    std::vector<ModelMeta> const& models, EntryLayouts layouts)
{
    auto state = std::make_unique<State>(model, model_ids, template_catalog, models, layouts);
    if (state->entries.empty())
        return fail(std::string(NO_MODEL));
    return CodexCatalogPrinter(std::move(state));
}

Result<void> CodexCatalogPrinter::print_some(std::string& piece, std::size_t at_least)
{
    State& state = *m_state;
    if (state.failed)
        return fail(std::string(CANNOT_SERIALIZE));
    // The whole text in one string: room is made for it as it goes (below). A piece of a bounded
    // size is the caller's to keep room for.
    bool const whole = at_least == std::string::npos;
    if (!state.opened) {
        piece += "{\n  \"models\": [\n";
        state.opened = true;
    }
    std::vector<Entry> const& entries = state.entries;
    while (state.position < entries.size() && piece.size() < at_least) {
        std::size_t const position = state.position;
        Entry const& entry = entries[position];
        if (position > 0)
            piece += ",\n";
        std::size_t const start = piece.size();
        bool defaulted_window = false;
        if (!state.printer.append(
                entry.id, position, entry.template_entry, entry.record, state.layouts, defaulted_window, piece)) {
            state.failed = true;
            return fail(std::string(CANNOT_SERIALIZE));
        }
        if (defaulted_window)
            ++state.default_context_count;
        ++state.position;
        if (!whole)
            continue;
        // Room for the rest at twice the largest entry so far, made once the first entries have
        // shown their sizes (the chosen model's alone may be the smallest of all) and again only
        // when it runs short: growing a text of many megabytes step by step copies it each time,
        // while room never written costs nothing.
        state.largest_entry = std::max(state.largest_entry, piece.size() - start + 2);
        bool const sizes_seen = position + 1 == std::min<std::size_t>(entries.size(), ENTRIES_BEFORE_ROOM);
        if (sizes_seen
            || (position + 1 > ENTRIES_BEFORE_ROOM && piece.capacity() - piece.size() < 2 * state.largest_entry)) {
            std::size_t const remaining = entries.size() - position - 1;
            piece.reserve(piece.size() + state.largest_entry * (remaining * 2 + 2) + 16);
            if (piece.capacity() >= platform::LARGE_PAGE_WORTHWHILE)
                platform::prefer_large_pages(piece.data(), piece.capacity());
        }
    }
    if (state.position == entries.size() && !state.closed) {
        piece += "\n  ]\n}\n";
        state.closed = true;
    }
    return {};
}

bool CodexCatalogPrinter::done() const
{
    return m_state->closed;
}

std::uint64_t CodexCatalogPrinter::model_count() const
{
    return m_state->position;
}

std::uint64_t CodexCatalogPrinter::default_context_count() const
{
    return m_state->default_context_count;
}

Result<CodexCatalog> build_codex_catalog(std::string_view model, std::vector<std::string> const& model_ids,
    std::optional<json> const& template_catalog, std::vector<ModelMeta> const& models, EntryLayouts layouts)
{
    LUMETRA_TRY(printer, CodexCatalogPrinter::start(model, model_ids, template_catalog, models, layouts));
    CodexCatalog catalog;
    LUMETRA_TRY_STEP(printer->print_some(catalog.text, std::string::npos));
    catalog.model_count = printer->model_count();
    catalog.default_context_count = printer->default_context_count();
    return catalog;
}

} // namespace lumetra::config

#include "config/claude_config.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "config/claude_version.hpp"
#include "config/private_record.hpp"
#include "config/safe_write.hpp"
#include "formats/json5.hpp"
#include "formats/strict_json.hpp"
#include "formats/unicode.hpp"
#include "platform/home.hpp"
#include "provider/verify.hpp"

namespace lumetra::config {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view PICKER_NOT_VERIFIED = "Selected Claude model is not a verified chat model";
constexpr std::string_view INVALID_RECORD = "Invalid Lumetra Claude model picker ownership file";
constexpr std::string_view UNSUPPORTED_RECORD_VERSION = "Unsupported Claude model picker ownership version";
// The picker of a gateway's whole model list, and the user's picker from before, with room to spare.
constexpr RecordFile PICKER_RECORD { .name = "Claude model picker ownership record", .max_bytes = 64 * 1024 * 1024 };
constexpr std::string_view TOP_LEVEL_NOT_OBJECT = "Claude settings.json 최상위가 객체가 아닙니다";
constexpr std::string_view ENV_NOT_OBJECT = "Claude settings.json의 env가 객체가 아닙니다";
constexpr std::string_view OPTION_DESCRIPTION = "via Lumetra";

// The `env` keys an apply sets to the chosen model, after the address and the key.
constexpr std::array<std::string_view, 9> MODEL_ENV_KEYS = {
    "ANTHROPIC_MODEL",
    "ANTHROPIC_DEFAULT_HAIKU_MODEL",
    "ANTHROPIC_DEFAULT_HAIKU_MODEL_NAME",
    "ANTHROPIC_DEFAULT_OPUS_MODEL",
    "ANTHROPIC_DEFAULT_OPUS_MODEL_NAME",
    "ANTHROPIC_DEFAULT_SONNET_MODEL",
    "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME",
    "ANTHROPIC_DEFAULT_FABLE_MODEL",
    "ANTHROPIC_DEFAULT_FABLE_MODEL_NAME",
};

constexpr std::array<std::string_view, 5> RECORD_FIELDS
    = { "version", "previous", "previous_present", "generated", "efforts" };

enum class Keys { LastWins, RecordFieldsOnce };

// A field of the ownership record (or of its `efforts`) given twice ends the reading instead of
// letting the later one win.
bool is_record_field(std::size_t depth, std::string_view container_key, std::string_view name)
{
    if (depth == 1) {
        for (auto const field : RECORD_FIELDS) {
            if (field == name)
                return true;
        }
        return false;
    }
    return depth == 2 && container_key == "efforts" && name == "generated";
}

// Nesting is limited, since copying and printing a value recurse and a hostile file must not
// overflow the stack.
strict_json::Options strict_options(Keys keys)
{
    strict_json::Options options;
    options.max_depth = static_cast<std::size_t>(json5::MAX_DEPTH);
    if (keys == Keys::RecordFieldsOnce)
        options.key_once = is_record_field;
    return options;
}

std::string strict_json_failure(strict_json::Error const& error)
{
    switch (error.failure) {
    case strict_json::Failure::ByteOrderMark:
        return "a byte-order mark is not JSON";
    case strict_json::Failure::TooDeep:
        return fmt::format("nesting deeper than {} levels", json5::MAX_DEPTH);
    case strict_json::Failure::RepeatedKey:
        return fmt::format("duplicate field `{}`", error.detail);
    case strict_json::Failure::Syntax:
        break;
    }
    return error.detail.empty() ? std::string("unreadable JSON") : error.detail;
}

Result<json> read_strict_json(std::string_view text, Keys keys)
{
    auto read = strict_json::read(text, strict_options(keys));
    if (!read)
        return fail(strict_json_failure(read.error()));
    return std::move(*read);
}

// An optional JSON value as the record holds it: null reads back as absent.
std::optional<json> optional_value(json const& record, std::string_view field)
{
    auto const found = record.find(field);
    if (found == record.end() || found->is_null())
        return std::nullopt;
    return *found;
}

Result<ClaudePickerState> read_record_fields(json const& record)
{
    if (!record.is_object())
        return fail("not an object");
    ClaudePickerState state;

    auto const version = record.find("version");
    if (version == record.end() || !version->is_number_unsigned()
        || version->get<json::number_unsigned_t>() > std::numeric_limits<std::uint32_t>::max())
        return fail("version");
    state.version = static_cast<std::uint32_t>(version->get<json::number_unsigned_t>());

    auto const present = record.find("previous_present");
    if (present == record.end() || !present->is_boolean())
        return fail("previous_present");
    state.previous_present = present->get<bool>();

    state.previous = optional_value(record, "previous");
    state.generated = optional_value(record, "generated");

    if (auto const efforts = record.find("efforts"); efforts != record.end()) {
        if (!efforts->is_object())
            return fail("efforts");
        auto const generated = efforts->find("generated");
        if (generated == efforts->end() || !generated->is_object())
            return fail("efforts.generated");
        state.efforts.generated = *generated;
    }
    return state;
}

// A settings value written with its keys sorted, in the indentation both files use.
Result<std::string> dump_pretty(auto const& value)
{
    try {
        return value.dump(2, ' ', false, json::error_handler_t::strict);
    } catch (json::exception const& failure) {
        return fail(failure.what());
    }
}

// What the new record takes over: the user's picker from before the system's, and whether the key
// was there.
struct PreviousPicker {
    std::optional<json> value;
    bool present = false;
};

PreviousPicker decide_previous(std::optional<json> const& current, std::optional<ClaudePickerState> const& record)
{
    // The system's picker is still in place: the user's own from before it stays on record.
    if (record && record->generated && current && strict_json::values_equal(*record->generated, *current))
        return PreviousPicker { record->previous, record->previous_present };
    // Otherwise what stands there now is the user's.
    PreviousPicker previous { std::nullopt, current.has_value() };
    if (current && !current->is_null())
        previous.value = *current;
    return previous;
}

// The top-level members of settings.json an apply reads or changes; every other member is printed
// again as the file has it.
constexpr std::array<std::string_view, 3> APPLY_MEMBERS = { "env", "modelPicker", "modelSettings" };

// settings.json as an apply reads it: a file of many megabytes is held as a compact tree of views
// into its text, with only the members the apply works on as values (`touched`, an object when
// the file's top level is one).
struct SettingsForApply {
    std::optional<json5::Tree> tree;
    json touched;
};

Result<SettingsForApply> read_settings_for_apply(std::string_view text)
{
    if (unicode::trim_white_space(text).empty() || text.size() >= json5::Tree::MAX_TEXT) {
        LUMETRA_TRY(settings, parse_claude_settings(text));
        return SettingsForApply { std::nullopt, std::move(*settings) };
    }
    if (auto checked = strict_json::check(text, strict_options(Keys::LastWins)); !checked)
        return fail(fmt::format("Claude settings.json 파싱 실패: {}", strict_json_failure(checked.error())));
    // The JSON reader takes a NUL byte (never valid inside a string) for the end of its input.
    auto tree = json5::parse_tree(text.substr(0, text.find('\0')), json5::Dialect::Json);
    if (!tree)
        return fail(fmt::format("Claude settings.json 파싱 실패: {}", tree.error()));
    json touched;
    if (tree->kind(json5::Tree::ROOT) == json5::Tree::Kind::Object) {
        touched = json::object();
        for (auto const key : APPLY_MEMBERS) {
            if (auto const member = tree->find(json5::Tree::ROOT, key))
                touched[std::string(key)] = json5::to_json(*tree, *member);
        }
    }
    return SettingsForApply { std::move(*tree), std::move(touched) };
}

// The new text: the tree printed with the apply's members as they are now in `content`.
Result<std::string> print_settings_for_apply(
    SettingsForApply const& settings, json const& content, std::size_t old_size)
{
    if (!settings.tree)
        return serialize_claude_settings(content, old_size);
    std::vector<json5::Replacement> replacements;
    for (auto const key : APPLY_MEMBERS) {
        auto const found = content.find(key);
        replacements.push_back(
            json5::Replacement { .path = { key }, .value = found == content.end() ? nullptr : &*found });
    }
    std::string text;
    text.reserve(2 * old_size + 4096);
    if (auto printed = json5::print_tree(text, *settings.tree, 2, replacements); !printed)
        return fail(fmt::format("Claude settings.json 직렬화 실패: {}", printed.error()));
    text.push_back('\n');
    return text;
}

struct PreparedWrite {
    std::filesystem::path settings_path;
    std::filesystem::path state_path;
    std::string settings_text;
    std::string state_text;
    // settings.json as it was read, and what it showed of the application's entries then.
    FileSnapshot found;
    OwnEntries seen = OwnEntries::None;
};

// Every step up to the transaction: reads, checks and builds both files without touching either.
Result<PreparedWrite> prepare_claude_write(std::string_view endpoint, std::string_view api_key, std::string_view model,
    json const& picker, std::vector<provider::ModelMeta> const& models)
{
    std::string const base_url = provider::normalize_endpoint(endpoint);
    LUMETRA_TRY(settings_path, claude_settings_path());

    // Read once: the transaction keeps this text to compare, back up and roll back with, and the
    // backup rule is decided on the settings parsed from it here.
    LUMETRA_TRY(found, snapshot_file(*settings_path));
    std::string_view const text = found->previous ? std::string_view(*found->previous) : std::string_view();
    LUMETRA_TRY(read, read_settings_for_apply(text));
    json* const settings = &read->touched;
    // The new text is about as long.
    std::size_t const old_size = text.size();
    OwnEntries const seen = claude_own_entries(*settings);

    std::optional<json> current_picker;
    if (settings->is_object()) {
        if (auto const found = settings->find("modelPicker"); found != settings->end())
            current_picker = *found;
    }

    // Named beside the settings path as given, not beside a link's target.
    std::filesystem::path state_path = model_picker_state_path(*settings_path);
    LUMETRA_TRY(record, read_picker_state(state_path));
    PreviousPicker const previous = decide_previous(current_picker, *record);
    Ownership const efforts_to_undo = *record ? (*record)->efforts : Ownership {};

    json& content = *settings;
    if (!content.is_object())
        return fail(std::string(TOP_LEVEL_NOT_OBJECT));
    auto env = content.find("env");
    if (env == content.end())
        env = content.emplace("env", json::object()).first;
    if (!env->is_object())
        return fail(std::string(ENV_NOT_OBJECT));
    // Claude Code sends an API key beside the gateway's token on every request, so the user's own
    // Anthropic key would reach the gateway; the backup keeps it.
    env->erase("ANTHROPIC_API_KEY");
    (*env)["ANTHROPIC_BASE_URL"] = base_url;
    (*env)["ANTHROPIC_AUTH_TOKEN"] = std::string(api_key);
    for (auto const key : MODEL_ENV_KEYS)
        (*env)[std::string(key)] = std::string(model);
    content["modelPicker"] = picker;

    LUMETRA_TRY(generated_efforts, apply_claude_efforts(content, models, efforts_to_undo));

    ClaudePickerState state;
    state.previous = previous.value;
    state.previous_present = previous.present;
    state.generated = picker;
    state.efforts.generated = std::move(*generated_efforts);
    LUMETRA_TRY(state_text, write_picker_state(state));
    LUMETRA_TRY(settings_text, print_settings_for_apply(*read, content, old_size));

    return PreparedWrite { std::move(*settings_path), std::move(state_path), std::move(*settings_text),
        std::move(*state_text), std::move(*found), seen };
}

// Keys that point Claude Code at another provider or model, whoever wrote them.
bool is_claude_override(std::string_view key)
{
    for (std::string_view const exact : { "ANTHROPIC_MODEL", "ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL",
             "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_SMALL_FAST_MODEL" }) {
        if (key == exact)
            return true;
    }
    return key.starts_with("ANTHROPIC_DEFAULT_") && (key.ends_with("_MODEL") || key.ends_with("_MODEL_NAME"));
}

// The overrides an apply writes itself: the gateway's address and token, and the chosen model.
bool is_written_override(std::string_view key)
{
    if (key == "ANTHROPIC_BASE_URL" || key == "ANTHROPIC_AUTH_TOKEN")
        return true;
    return std::ranges::find(MODEL_ENV_KEYS, key) != MODEL_ENV_KEYS.end();
}

// A picker as `build_claude_model_picker` makes it: the built-in options replaced, and every
// option described as the gateway's.
bool is_generated_picker(json const& picker)
{
    if (!picker.is_object())
        return false;
    auto const replaces = picker.find("replaceBuiltInOptions");
    auto const options = picker.find("options");
    if (replaces == picker.end() || *replaces != true || options == picker.end() || !options->is_array()
        || options->empty())
        return false;
    return std::ranges::all_of(*options,
        [](json const& option) { return strict_json::has_text_field(option, "description", OPTION_DESCRIPTION); });
}

// The picker lists the verified models and starts with the chosen one, so it needs that one among
// them (ids compared trimmed, as the picker keys them).
Result<void> check_picker_model(std::string_view model, std::vector<provider::ModelMeta> const& models)
{
    auto const chosen = unicode::trim_white_space(model);
    for (auto const& meta : models) {
        auto const id = unicode::trim_white_space(meta.id);
        if (!id.empty() && id == chosen)
            return {};
    }
    return fail(std::string(PICKER_NOT_VERIFIED));
}

} // namespace

Result<json> build_claude_model_picker(std::string_view model, std::vector<provider::ModelMeta> const& models)
{
    LUMETRA_TRY_STEP(check_picker_model(model, models));
    // Byte order of the id, and the first record of an id wins.
    std::map<std::string, json> options;
    for (auto const& meta : models) {
        std::string const id(unicode::trim_white_space(meta.id));
        if (id.empty())
            continue;
        std::string label = id;
        if (meta.catalog_fields.is_object()) {
            auto const name = meta.catalog_fields.find("display_name");
            if (name != meta.catalog_fields.end() && name->is_string()) {
                auto const trimmed = unicode::trim_white_space(name->get_ref<std::string const&>());
                if (!trimmed.empty())
                    label = std::string(trimmed);
            }
        }
        options.try_emplace(id, json { { "description", OPTION_DESCRIPTION }, { "label", label }, { "model", id } });
    }

    auto chosen = options.find(std::string(unicode::trim_white_space(model)));
    if (chosen == options.end())
        return fail(std::string(PICKER_NOT_VERIFIED));
    json list = json::array();
    list.push_back(std::move(chosen->second));
    options.erase(chosen);
    for (auto& [id, option] : options)
        list.push_back(std::move(option));
    return json { { "options", std::move(list) }, { "replaceBuiltInOptions", true } };
}

Result<std::filesystem::path> claude_settings_path()
{
    LUMETRA_TRY(home, platform::home_dir());
    return *home / ".claude" / "settings.json";
}

Result<json> parse_claude_settings(std::string_view text)
{
    if (unicode::trim_white_space(text).empty())
        return json::object();
    auto parsed = read_strict_json(text, Keys::LastWins);
    if (!parsed)
        return fail(fmt::format("Claude settings.json 파싱 실패: {}", parsed.error()));
    return std::move(*parsed);
}

Result<std::string> serialize_claude_settings(json const& settings, std::size_t read_size)
{
    return print_json_file(settings, read_size, "Claude settings.json");
}

std::filesystem::path model_picker_state_path(std::filesystem::path const& settings_path)
{
    std::filesystem::path path = settings_path;
    path.replace_filename(CLAUDE_PICKER_STATE_FILE_NAME);
    return path;
}

Result<ClaudePickerState> parse_picker_state(std::string_view text)
{
    auto record = read_strict_json(text, Keys::RecordFieldsOnce);
    if (!record)
        return fail(std::string(INVALID_RECORD));
    auto state = read_record_fields(*record);
    if (!state)
        return fail(std::string(INVALID_RECORD));
    if (state->version != CLAUDE_PICKER_STATE_VERSION)
        return fail(std::string(UNSUPPORTED_RECORD_VERSION));
    return state;
}

Result<std::optional<ClaudePickerState>> read_picker_state(std::filesystem::path const& path, platform::FileSystem& fs)
{
    LUMETRA_TRY(text, read_record_file(path, PICKER_RECORD, fs));
    if (!*text)
        return std::optional<ClaudePickerState>();
    LUMETRA_TRY(state, parse_picker_state(**text));
    return std::optional<ClaudePickerState>(std::move(*state));
}

Result<std::string> write_picker_state(ClaudePickerState const& state)
{
    auto const optional_json
        = [](std::optional<json> const& value) { return value ? ordered_json(*value) : ordered_json(nullptr); };
    ordered_json record = ordered_json::object();
    record["version"] = state.version;
    record["previous"] = optional_json(state.previous);
    record["previous_present"] = state.previous_present;
    record["generated"] = optional_json(state.generated);
    record["efforts"] = ordered_json { { "generated", ordered_json(state.efforts.generated) } };
    LUMETRA_TRY(text, dump_pretty(record));
    LUMETRA_TRY_STEP(check_record_size(*text, PICKER_RECORD));
    return std::move(*text);
}

Result<void> undo_claude_ownership(json& settings, ClaudePickerState const& state)
{
    LUMETRA_TRY_STEP(undo_claude_efforts(settings, state.efforts));
    if (!settings.is_object() || !state.generated)
        return {};
    auto const picker = settings.find("modelPicker");
    if (picker == settings.end() || !strict_json::values_equal(*picker, *state.generated))
        return {}; // The user's picker now, whatever the system wrote before.
    if (state.previous_present)
        *picker = state.previous.value_or(json(nullptr));
    else
        settings.erase(picker);
    return {};
}

Result<void> check_claude_setup(ApplyRequest const& request, Notes& notes)
{
    // The version program may have been started ahead, to run while the provider was checked.
    auto version = [&] {
        if (request.probe != nullptr)
            return claude_version_of(*request.probe);
        return check_claude_version();
    }();
    if (!version)
        return fail(std::move(version.error()));
    if (!*version)
        push_note(notes,
            store::Text { "Could not determine the Claude Code version. The model picker requires 2.1.251 or later.",
                "Claude Code 버전을 확인하지 못했습니다. 모델 목록에는 2.1.251 이상이 필요합니다." }
                .in(request.language));
    push_note(notes,
        store::Text { "Per-model effort defaults are configured. Existing user choices are preserved; use /effort to "
                      "change them.",
            "모델별 추론 기본값을 설정합니다. 기존 사용자 값은 유지되며 /effort에서 변경할 수 있습니다." }
            .in(request.language));
    // Refused here, before the step, the page shows the picker's own text.
    LUMETRA_TRY_STEP(check_picker_model(request.input.model, request.models));
    return {};
}

ApplyStep write_claude_config(ApplyRequest const& request)
{
    auto const& input = request.input;
    LUMETRA_TRY(picker, build_claude_model_picker(input.model, request.models));
    // settings.json is read below for the transaction: a change a killed run left half done is
    // finished first (inside a hold of the settings lock it was, when the hold began).
    recover_interrupted_transactions();
    LUMETRA_TRY(prepared, prepare_claude_write(input.endpoint, input.api_key, input.model, *picker, request.models));

    BackupRule rule = claude_backup_rule();
    rule.seen = prepared->seen;
    // The record goes first: should settings.json fail, both come back together.
    LUMETRA_TRY(written,
        write_file_transaction(file_writes(FileWrite { prepared->state_path, std::move(prepared->state_text) },
            FileWrite {
                prepared->settings_path, std::move(prepared->settings_text), rule, std::move(prepared->found) })));

    SetupResult result;
    result.config = std::move(written->at(1));
    auto const options = picker->find("options");
    result.claude_model_count = options != picker->end() && options->is_array() ? options->size() : 0;
    return result;
}

OwnEntries claude_own_entries(std::string_view text)
{
    auto settings = parse_claude_settings(text);
    if (!settings)
        return OwnEntries::None;
    return claude_own_entries(*settings);
}

OwnEntries claude_own_entries(json const& parsed)
{
    json const* const settings = &parsed;
    if (!settings->is_object())
        return OwnEntries::None;
    auto const env = settings->find("env");
    if (env == settings->end() || !env->is_object())
        return OwnEntries::None;
    // The pair an apply writes, beside whatever else the file holds.
    if (!env->contains("ANTHROPIC_BASE_URL") || !env->contains("ANTHROPIC_AUTH_TOKEN"))
        return OwnEntries::None;
    // Certain beside the picker only an apply writes, when every override is one the apply sets
    // again: then an apply or a reset takes nothing of the user's (the picker from before is in
    // the ownership record). The user's own key or model override is theirs to keep in a backup.
    for (auto const& item : env->items()) {
        if (is_claude_override(item.key()) && !is_written_override(item.key()))
            return OwnEntries::Some;
    }
    auto const picker = settings->find("modelPicker");
    return picker != settings->end() && is_generated_picker(*picker) ? OwnEntries::Certain : OwnEntries::Some;
}

namespace {

std::optional<TextValues> claude_values(std::string_view text)
{
    auto settings = parse_claude_settings(text);
    if (!settings)
        return std::nullopt;
    // Plain JSON holds no comments: its values are the whole of it.
    return TextValues { std::move(*settings), true };
}

} // namespace

BackupRule claude_backup_rule()
{
    return BackupRule { .own_entries = &claude_own_entries, .values = &claude_values, .decided = std::nullopt };
}

ResetStep reset_claude_config()
{
    return reset_existing_file(claude_settings_path(), [](fs::path const& path, std::string text) -> ResetStep {
        LUMETRA_TRY(settings, parse_claude_settings(text));
        if (!settings->is_object())
            return fail(std::string(TOP_LEVEL_NOT_OBJECT));

        if (auto const env = settings->find("env"); env != settings->end()) {
            if (!env->is_object())
                return fail(std::string(ENV_NOT_OBJECT));
            std::vector<std::string> overrides;
            for (auto const& item : env->items()) {
                if (is_claude_override(item.key()))
                    overrides.push_back(item.key());
            }
            for (auto const& key : overrides)
                env->erase(key);
            // An env the user left empty on purpose stays; one that only held overrides goes.
            if (!overrides.empty() && env->empty())
                settings->erase(env);
        }

        fs::path const state_path = model_picker_state_path(path);
        LUMETRA_TRY(state, read_picker_state(state_path));

        if (!*state) {
            LUMETRA_TRY(settings_text, serialize_claude_settings(*settings));
            return write_reset_file(path, *settings_text, claude_backup_rule());
        }

        LUMETRA_TRY_STEP(undo_claude_ownership(*settings, **state));
        // Nothing generated is left to protect, so the next apply or reset starts clean.
        LUMETRA_TRY(state_text, write_picker_state(ClaudePickerState {}));
        LUMETRA_TRY(settings_text, serialize_claude_settings(*settings));
        LUMETRA_TRY(written,
            write_file_transaction(file_writes(FileWrite { state_path, std::move(*state_text) },
                FileWrite { path, std::move(*settings_text), claude_backup_rule() })));
        return std::optional<ConfigWriteResult>(std::move(written->at(1)));
    });
}

ToolWriter claude_writer()
{
    return ToolWriter {
        .check = &check_claude_setup,
        .start_probe = &start_claude_probe,
        .apply = &write_claude_config,
        .reset = &reset_claude_config,
        .apply_operation = "write Claude config",
        .reset_operation = "remove Claude config",
        .apply_note = { "Restart Claude Code and choose a model with /model. Default and the current session model "
                        "remain; availableModels and organization policies may hide some models.",
            "Claude Code를 다시 실행하고 /model에서 모델을 선택하세요. Default와 현재 세션 모델은 남으며, "
            "availableModels 및 조직 정책에 따라 일부 모델이 표시되지 않을 수 있습니다." },
        .reset_note = { "Reset Claude provider, model, and environment-variable overrides. Restart Claude Code to use "
                        "the official login and default models.",
            "Claude provider·모델·환경변수 오버라이드를 초기화했습니다. Claude Code를 다시 실행하면 공식 "
            "로그인과 기본 모델을 사용합니다." },
        .cleanup_names = std::vector<std::string>(CLAUDE_LEGACY_ENV_NAMES.begin(), CLAUDE_LEGACY_ENV_NAMES.end()),
    };
}

} // namespace lumetra::config

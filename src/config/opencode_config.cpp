#include "config/opencode_config.hpp"

#include <array>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "config/safe_write.hpp"
#include "formats/json5.hpp"
#include "formats/unicode.hpp"
#include "platform/home.hpp"
#include "provider/verify.hpp"

namespace lumetra::config {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view PROVIDER_NOT_OBJECT = "provider가 객체가 아닙니다";

// The variable's bytes when it is set and not empty.
std::optional<std::string> environment_value(char const* name)
{
    char const* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

json provider_entry(std::string_view base_url, std::string_view api_key, std::string_view model)
{
    std::string const id(model);
    return json {
        { "models", json { { id, json { { "name", id } } } } },
        { "name", "lumetra" },
        { "npm", OPENCODE_PROVIDER_PACKAGE },
        { "options", json { { "apiKey", api_key }, { "baseURL", base_url } } },
    };
}

constexpr std::string_view TOP_LEVEL_NOT_OBJECT = "opencode.json 최상위가 객체가 아닙니다";

// What `opencode_own_entries` says, of the text read as a tree.
OwnEntries own_entries_of(json5::Tree const& tree, std::string_view text)
{
    auto const provider = tree.find(json5::Tree::ROOT, "provider");
    if (!provider || tree.kind(*provider) != json5::Tree::Kind::Object || !tree.find(*provider, "lumetra"))
        return OwnEntries::None;
    return json::accept(text) ? OwnEntries::Certain : OwnEntries::Some;
}

// The new content of an existing file, printed straight from the text read as a compact tree with
// the two entries put in: a file of many megabytes costs little more than its old and new texts.
Result<std::string> updated_existing_config(
    std::string_view text, json const& provider_value, json const& model_value, OwnEntries& seen)
{
    LUMETRA_TRY(tree, json5::parse_tree(text));
    if (tree->kind(json5::Tree::ROOT) != json5::Tree::Kind::Object)
        return fail(std::string(TOP_LEVEL_NOT_OBJECT));
    seen = own_entries_of(*tree, text);
    if (auto const provider = tree->find(json5::Tree::ROOT, "provider");
        provider && tree->kind(*provider) != json5::Tree::Kind::Object)
        return fail(std::string(PROVIDER_NOT_OBJECT));
    std::array<json5::Replacement, 2> const replacements { {
        { .path = { "model" }, .value = &model_value },
        { .path = { "provider", "lumetra" }, .value = &provider_value },
    } };
    std::string printed;
    printed.reserve(2 * text.size() + 4096);
    if (auto done = json5::print_tree(printed, *tree, 2, replacements); !done)
        return fail(fmt::format("opencode.json 직렬화 실패: {}", done.error()));
    printed.push_back('\n');
    return printed;
}

// The new content, or the inner text of a failure to read, check or print it; `seen` is what the
// old text shows of the application's entries.
Result<std::string> updated_config(std::string_view text, std::string_view base_url, std::string_view api_key,
    std::string_view model, OwnEntries& seen)
{
    if (!unicode::trim_white_space(text).empty() && text.size() < json5::Tree::MAX_TEXT) {
        json const provider_value = provider_entry(base_url, api_key, model);
        json const model_value = fmt::format("lumetra/{}", model);
        return updated_existing_config(text, provider_value, model_value, seen);
    }
    json config;
    if (unicode::trim_white_space(text).empty()) {
        // Only a file the system starts gets the schema; an existing file is never given one.
        config = json { { "$schema", OPENCODE_SCHEMA_URL } };
        seen = OwnEntries::None;
    } else {
        LUMETRA_TRY(parsed, parse_opencode_config(text));
        config = std::move(*parsed);
        seen = opencode_own_entries(config, text);
    }
    // The new text is about as long.
    std::size_t const old_size = text.size();

    auto provider = config.find("provider");
    if (provider == config.end())
        provider = config.emplace("provider", json::object()).first;
    if (!provider->is_object())
        return fail(std::string(PROVIDER_NOT_OBJECT));
    (*provider)["lumetra"] = provider_entry(base_url, api_key, model);
    config["model"] = fmt::format("lumetra/{}", model);
    return serialize_opencode_config(config, old_size);
}

// The other file OpenCode reads in the chosen file's folder: an older order wrote opencode.json
// even where an opencode.jsonc stood, and that file may still hold the provider and its key. None
// for a file named outright by OPENCODE_CONFIG.
std::optional<fs::path> other_candidate(fs::path const& chosen)
{
    if (!environment_value("OPENCODE_CONFIG_DIR") && environment_value("OPENCODE_CONFIG"))
        return std::nullopt;
    if (chosen.filename() == "opencode.jsonc")
        return chosen.parent_path() / "opencode.json";
    if (chosen.filename() == "opencode.json")
        return chosen.parent_path() / "opencode.jsonc";
    return std::nullopt;
}

// The other file's text without the application's provider and a `lumetra/…` model, or nothing
// when it holds neither; the user's own models there stay.
Result<std::optional<std::string>> other_file_without_own_entries(std::string_view text)
{
    LUMETRA_TRY(config, parse_opencode_config(text));
    bool changed = false;
    for (char const* const key : { "model", "small_model" }) {
        auto const model = config->find(key);
        if (model != config->end() && model->is_string() && model->get<std::string>().starts_with("lumetra/")) {
            config->erase(model);
            changed = true;
        }
    }
    if (auto const provider = config->find("provider"); provider != config->end() && provider->is_object()) {
        if (provider->erase("lumetra") > 0) {
            changed = true;
            if (provider->empty())
                config->erase(provider);
        }
    }
    if (!changed)
        return std::optional<std::string>();
    LUMETRA_TRY(serialized, serialize_opencode_config(*config));
    return std::optional<std::string>(std::move(*serialized));
}

Result<void> reset_other_candidate(fs::path const& chosen)
{
    auto const other = other_candidate(chosen);
    if (!other)
        return {};
    LUMETRA_TRY(existing, read_existing_text_file(*other));
    if (!*existing)
        return {};
    auto replacement = other_file_without_own_entries(**existing);
    if (!replacement)
        return fail(opencode_conversion_error(*other, replacement.error()));
    if (!*replacement)
        return {};
    LUMETRA_TRY_STEP(write_with_backup(*other, **replacement, opencode_backup_rule()));
    return {};
}

// The file's text after a reset, or the inner text of a failure to read, check or print it.
Result<std::string> reset_content(std::string original)
{
    LUMETRA_TRY(config, parse_opencode_config(original));
    bool changed = config->erase("model") > 0;
    changed = config->erase("small_model") > 0 || changed;
    if (auto const provider = config->find("provider"); provider != config->end()) {
        if (!provider->is_object())
            return fail(std::string(PROVIDER_NOT_OBJECT));
        if (provider->erase("lumetra") > 0) {
            changed = true;
            if (provider->empty())
                config->erase(provider);
        }
    }
    // Untouched files keep their bytes, comments included; the write then only sets the bits.
    if (!changed)
        return original;
    return serialize_opencode_config(*config);
}

} // namespace

Result<fs::path> opencode_config_path()
{
    // Looked up first, so that a missing home folder fails even when the file is named outright.
    LUMETRA_TRY(home, platform::home_dir());

    // OpenCode merges its files and the later ones win: the default folder, then the named file,
    // then the chosen folder; in a folder opencode.jsonc is read after opencode.json. The file
    // chosen here is the one whose values win, so the provider and model written take effect.
    fs::path folder;
    if (auto chosen = environment_value("OPENCODE_CONFIG_DIR"))
        folder = fs::path(std::move(*chosen));
    else if (auto named = environment_value("OPENCODE_CONFIG"))
        return fs::path(std::move(*named));
    else
        folder = *home / ".config" / "opencode";

    for (std::string_view const name : { "opencode.jsonc", "opencode.json" }) {
        fs::path candidate = folder / name;
        LUMETRA_TRY(exists, path_metadata(candidate));
        if (*exists)
            return candidate;
    }
    return folder / "opencode.json";
}

Result<json> parse_opencode_config(std::string_view text)
{
    LUMETRA_TRY(parsed, json5::parse(text));
    if (!parsed->is_object())
        return fail(std::string(TOP_LEVEL_NOT_OBJECT));
    return std::move(*parsed);
}

Result<std::string> serialize_opencode_config(json const& config, std::size_t read_size)
{
    return print_json_file(config, read_size, "opencode.json");
}

std::string opencode_conversion_error(fs::path const& path, std::string_view message)
{
    return fmt::format("{} 변환 실패: {}", display_path(path), message);
}

ApplyStep write_opencode_config(ApplyRequest const& request)
{
    auto const& input = request.input;
    LUMETRA_TRY(path, opencode_config_path());
    // Read once: the write compares and backs up this text, and the backup rule is decided on the
    // configuration parsed from it here.
    LUMETRA_TRY(found, snapshot_file(*path));
    OwnEntries seen = OwnEntries::None;
    auto content = updated_config(found->previous ? std::string_view(*found->previous) : std::string_view(),
        provider::provider_base_url(input.endpoint), input.api_key, input.model, seen);
    if (!content)
        return fail(opencode_conversion_error(*path, content.error()));
    BackupRule rule = opencode_backup_rule();
    rule.seen = seen;
    WriteProgress progress;
    LUMETRA_TRY(written,
        write_with_backup(*path, *content, rule, platform::file_system(), progress, nullptr,
            FoundFile { found->path, found->previous }));
    SetupResult result;
    result.config = std::move(*written);
    return result;
}

OwnEntries opencode_own_entries(std::string_view text)
{
    auto config = parse_opencode_config(text);
    if (!config)
        return OwnEntries::None;
    return opencode_own_entries(*config, text);
}

OwnEntries opencode_own_entries(json const& config, std::string_view text)
{
    auto const provider = config.find("provider");
    if (provider == config.end() || !provider->is_object() || !provider->contains("lumetra"))
        return OwnEntries::None;
    // The provider is named after the gateway; no one else writes it. In plain JSON the rewrite
    // keeps every value of the user's; comments in a JSON5 file live on only in a backup.
    return json::accept(text) ? OwnEntries::Certain : OwnEntries::Some;
}

namespace {

std::optional<TextValues> opencode_values(std::string_view text)
{
    auto config = parse_opencode_config(text);
    if (!config)
        return std::nullopt;
    // JSON5 may carry comments, which are not among the values; plain JSON cannot.
    bool const complete = json::accept(text);
    return TextValues { std::move(*config), complete };
}

} // namespace

BackupRule opencode_backup_rule()
{
    return BackupRule { .own_entries = &opencode_own_entries, .values = &opencode_values, .decided = std::nullopt };
}

ResetStep reset_opencode_config()
{
    return reset_existing_file(opencode_config_path(), [](fs::path const& path, std::string text) -> ResetStep {
        auto replacement = reset_content(std::move(text));
        if (!replacement)
            return fail(opencode_conversion_error(path, replacement.error()));
        LUMETRA_TRY(written, write_reset_file(path, *replacement, opencode_backup_rule()));
        LUMETRA_TRY_STEP(reset_other_candidate(path));
        return written;
    });
}

ToolWriter opencode_writer()
{
    return ToolWriter {
        .check = nullptr,
        .apply = &write_opencode_config,
        .reset = &reset_opencode_config,
        .apply_operation = "write OpenCode config",
        .reset_operation = "remove OpenCode config",
        .apply_note = { "Restart OpenCode to use the selected Lumetra model.",
            "OpenCode를 다시 실행하면 Lumetra 모델이 선택됩니다." },
        .reset_note = { "Reset the OpenCode model selection and removed the Lumetra provider. Other provider "
                        "definitions and plugin settings are unchanged.",
            "OpenCode의 모델 선택을 초기화하고 Lumetra provider를 제거했습니다. 다른 provider 정의와 "
            "plugin 설정은 유지됩니다." },
        .cleanup_names = {},
    };
}

} // namespace lumetra::config

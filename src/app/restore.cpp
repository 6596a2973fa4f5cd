#include "app/restore.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/apply.hpp"
#include "config/claude_config.hpp"
#include "config/codex_config.hpp"
#include "config/legacy_env.hpp"
#include "config/opencode_config.hpp"
#include "config/safe_write.hpp"
#include "platform/error_line.hpp"
#include "store/locale.hpp"
#include "store/tool.hpp"

namespace lumetra::app {

namespace {

// The resets are made of the tool writers' own paths, readers and printers.
using namespace config;
namespace fs = std::filesystem;
using nlohmann::json;

// The file written, or nothing when the tool had no file to reset.
using FileStep = Result<std::optional<ConfigWriteResult>>;

// The tool file's text, or nothing when there is no file to reset.
Result<std::optional<std::string>> read_existing_file(fs::path const& path)
{
    LUMETRA_TRY(exists, path_metadata(path));
    if (!*exists)
        return std::optional<std::string>();
    LUMETRA_TRY(content, read_text_file(path));
    return std::optional<std::string>(std::move(*content));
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

// The provider selection goes; the provider's definition and the model stay, so a later apply
// or a switch back by hand finds them.
Result<void> undo_codex_selection(toml::Document& document, fs::path const& path)
{
    auto const* provider = document.find({ "model_provider" });
    if (provider != nullptr && provider->as_string() != nullptr && *provider->as_string() == "lumetra") {
        for (std::string_view const key : { "model_provider", "model_auto_compact_token_limit" }) {
            LUMETRA_TRY_STEP(document.remove({ key }));
        }
    }

    LUMETRA_TRY(paths, catalog_paths(path));
    LUMETRA_TRY(catalog, catalog_path_text(paths->catalog));
    LUMETRA_TRY(current, read_model_catalog_json(document));
    if (!*current || **current != *catalog)
        return {}; // The user's own catalog, or none: not ours to change.

    LUMETRA_TRY(record, read_catalog_ownership(paths->state, *catalog));
    if (!*record)
        return fail("Lumetra catalog ownership record is missing; cannot safely restore");
    if (!(*record)->previous_catalog) {
        LUMETRA_TRY_STEP(document.remove({ "model_catalog_json" }));
        return {};
    }
    return document.set({ "model_catalog_json" }, toml::Value(*(*record)->previous_catalog));
}

FileStep reset_codex()
{
    LUMETRA_TRY(path, codex_config_path());
    LUMETRA_TRY(existing, read_existing_file(*path));
    if (!*existing)
        return std::optional<ConfigWriteResult>();
    auto& content = *existing;
    LUMETRA_TRY(document, parse_codex_config(*content));
    LUMETRA_TRY_STEP(undo_codex_selection(*document, *path));

    LUMETRA_TRY(written, write_with_backup(*path, toml::print(*document)));
    return std::optional<ConfigWriteResult>(std::move(*written));
}

FileStep reset_opencode()
{
    LUMETRA_TRY(path, opencode_config_path());
    LUMETRA_TRY(existing, read_existing_file(*path));
    if (!*existing)
        return std::optional<ConfigWriteResult>();
    auto& original = *existing;
    auto config = parse_opencode_config(*original);
    if (!config)
        return fail(opencode_conversion_error(*path, config.error()));

    bool changed = config->erase("model") > 0;
    changed = config->erase("small_model") > 0 || changed;
    if (auto const provider = config->find("provider"); provider != config->end()) {
        if (!provider->is_object())
            return fail(opencode_conversion_error(*path, "provider가 객체가 아닙니다"));
        if (provider->erase("lumetra") > 0) {
            changed = true;
            if (provider->empty())
                config->erase(provider);
        }
    }

    // Untouched files keep their bytes, comments included; the write below then only sets the bits.
    std::string replacement = std::move(*original);
    if (changed) {
        auto printed = serialize_opencode_config(*config);
        if (!printed)
            return fail(opencode_conversion_error(*path, printed.error()));
        replacement = std::move(*printed);
    }
    LUMETRA_TRY(written, write_with_backup(*path, replacement));
    return std::optional<ConfigWriteResult>(std::move(*written));
}

FileStep reset_claude()
{
    LUMETRA_TRY(path, claude_settings_path());
    LUMETRA_TRY(existing, read_existing_file(*path));
    if (!*existing)
        return std::optional<ConfigWriteResult>();
    auto& content = *existing;
    LUMETRA_TRY(settings, parse_claude_settings(*content));
    if (!settings->is_object())
        return fail("Claude settings.json 최상위가 객체가 아닙니다");

    if (auto const env = settings->find("env"); env != settings->end()) {
        if (!env->is_object())
            return fail("Claude settings.json의 env가 객체가 아닙니다");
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

    fs::path const state_path = model_picker_state_path(*path);
    LUMETRA_TRY(state, read_picker_state(state_path));

    if (!*state) {
        LUMETRA_TRY(settings_text, serialize_claude_settings(*settings));
        LUMETRA_TRY(written, write_with_backup(*path, *settings_text));
        return std::optional<ConfigWriteResult>(std::move(*written));
    }

    LUMETRA_TRY_STEP(undo_claude_ownership(*settings, **state));
    // Nothing generated is left to protect, so the next apply or reset starts clean.
    LUMETRA_TRY(state_text, write_picker_state(ClaudePickerState {}));
    LUMETRA_TRY(settings_text, serialize_claude_settings(*settings));
    LUMETRA_TRY(written,
        write_file_transaction({
            FileWrite { state_path, std::move(*state_text) },
            FileWrite { *path, std::move(*settings_text) },
        }));
    return std::optional<ConfigWriteResult>(std::move(written->at(1)));
}

struct ToolReset {
    std::string_view operation;
    FileStep (*step)();
    std::string_view note_en;
    std::string_view note_ko;
    std::vector<std::string> cleanup_names;
    bool cleans_shell_file;
};

ToolReset tool_reset(store::Tool tool)
{
    switch (tool) {
    case store::Tool::Codex:
        return ToolReset { "remove Codex config", &reset_codex,
            "Reset the active Lumetra provider selection in Codex. The Lumetra provider definition and model "
            "setting were preserved. Restart Codex CLI to use the official OAuth login.",
            "Codex의 활성 Lumetra provider 선택을 초기화했습니다. Lumetra provider 정의와 모델 설정은 "
            "유지됩니다. Codex CLI를 다시 실행하면 공식 OAuth 로그인을 사용합니다.",
            { "OPENAI_API_KEY" }, true };
    case store::Tool::OpenCode:
        return ToolReset { "remove OpenCode config", &reset_opencode,
            "Reset the OpenCode model selection and removed the Lumetra provider. Other provider definitions "
            "and plugin settings are unchanged.",
            "OpenCode의 모델 선택을 초기화하고 Lumetra provider를 제거했습니다. 다른 provider 정의와 "
            "plugin 설정은 유지됩니다.",
            {}, false };
    case store::Tool::Claude:
        break;
    }
    return ToolReset { "remove Claude config", &reset_claude,
        "Reset Claude provider, model, and environment-variable overrides. Restart Claude Code to use the "
        "official login and default models.",
        "Claude provider·모델·환경변수 오버라이드를 초기화했습니다. Claude Code를 다시 실행하면 공식 "
        "로그인과 기본 모델을 사용합니다.",
        std::vector<std::string>(CLAUDE_LEGACY_ENV_NAMES.begin(), CLAUDE_LEGACY_ENV_NAMES.end()), true };
}

} // namespace

Result<SetupResult> restore_setup(std::string_view tool, std::string_view locale)
{
    return with_settings_lock([&]() -> Result<SetupResult> {
        store::Language const language = store::language_of_locale(locale);
        auto const known = store::tool_from_id(tool);
        if (!known)
            return fail(store::unsupported_tool_message(tool, language));
        auto const reset = tool_reset(*known);

        auto written = reset.step();
        if (!written) {
            platform::write_error_line("{} failed: {}", reset.operation, written.error());
            return fail(tool_settings_error(language));
        }

        SetupResult result;
        result.config = std::move(*written);
        push_note(result.notes, store::Text { reset.note_en, reset.note_ko }.in(language));
        if (reset.cleans_shell_file)
            result.env = clean_legacy_env(reset.cleanup_names, result.notes, language);
        return result;
    });
}

} // namespace lumetra::app

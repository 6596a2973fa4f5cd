#include "app/apply.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <tuple>

#include <unistd.h>

#include <fmt/format.h>

#include "config/claude_config.hpp"
#include "config/codex_config.hpp"
#include "config/opencode_config.hpp"
#include "config/safe_write.hpp"
#include "formats/unicode.hpp"
#include "platform/error_line.hpp"
#include "platform/runtime.hpp"
#include "platform/subprocess.hpp"
#include "provider/verify.hpp"
#include "store/key_store.hpp"
#include "store/locale.hpp"
#include "store/settings.hpp"
#include "store/tool.hpp"
#include "tools/cli_location.hpp"

namespace lumetra::app {

namespace {

using config::build_claude_model_picker;
using config::LegacyEnvResult;
using config::Notes;
using config::push_note;
using config::report_tool_settings_failure;
using config::SetupResult;
using config::write_claude_config;
using config::write_codex_setup;
using config::write_opencode_config;
using store::SetupInput;

constexpr std::chrono::seconds CLAUDE_VERSION_LIMIT { 5 };

bool blank(std::string_view value)
{
    return unicode::trim_white_space(value).empty();
}

// The first word by Unicode white space, as a view into the output.
std::string_view first_word(std::string_view output)
{
    std::string_view rest = unicode::trim_start_white_space(output);
    std::size_t position = 0;
    while (position < rest.size()) {
        auto const decoded = unicode::detail::decode_utf8(rest.substr(position));
        if (decoded.valid && unicode::is_white_space(decoded.code_point))
            break;
        position += decoded.length;
    }
    return rest.substr(0, position);
}

std::optional<std::uint64_t> version_part(std::string_view part)
{
    if (part.starts_with('+'))
        part.remove_prefix(1);
    if (part.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    auto const [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size())
        return std::nullopt;
    return value;
}

// The save rule of the tools whose writer also cleans the shell start-up file: the inputs are
// kept only when that cleanup finished without leaving an export behind, so a key the user is
// moving away from does not linger both in the shell file and in the saved inputs.
void save_after_cleanup(
    SetupInput const& input, std::optional<LegacyEnvResult> const& env, Notes& notes, store::Language language)
{
    if (!env || !env->failed.empty()) {
        push_note(notes,
            store::Text { "The entered values were not saved because legacy environment cleanup did not complete.",
                "이전 환경변수 정리가 완료되지 않아 입력값 저장을 보류했습니다." }
                .in(language));
        return;
    }
    save_setup_inputs(input, notes, language);
}

Result<SetupResult> apply_opencode(SetupInput const& input, store::Language language)
{
    SetupResult result;
    auto written = write_opencode_config(provider::provider_base_url(input.endpoint), input.api_key, input.model);
    if (!written)
        return report_tool_settings_failure("write OpenCode config", written.error(), language);
    result.config = std::move(*written);
    save_setup_inputs(input, result.notes, language);
    push_note(result.notes,
        store::Text { "Restart OpenCode to use the selected Lumetra model.",
            "OpenCode를 다시 실행하면 Lumetra 모델이 선택됩니다." }
            .in(language));
    return result;
}

Result<SetupResult> apply_codex(
    SetupInput const& input, std::vector<provider::ModelMeta> const& models, store::Language language)
{
    SetupResult result;
    LUMETRA_TRY(written,
        write_codex_setup(input.endpoint, input.api_key, input.model, input.requires_openai_auth, input.model_ids,
            models, language, result.notes));
    result.config = std::move(written->config);
    result.catalog = std::move(written->catalog);
    save_after_cleanup(input, written->env, result.notes, language);
    push_note(result.notes,
        store::Text { "Restart Codex CLI to use the Lumetra provider.",
            "Codex CLI를 다시 실행하면 Lumetra provider를 사용합니다." }
            .in(language));
    return result;
}

Result<SetupResult> apply_claude(
    SetupInput const& input, std::vector<provider::ModelMeta> const& models, store::Language language)
{
    SetupResult result;
    LUMETRA_TRY(version, check_claude_version());
    if (!*version)
        push_note(result.notes,
            store::Text { "Could not determine the Claude Code version. The model picker requires 2.1.251 or later.",
                "Claude Code 버전을 확인하지 못했습니다. 모델 목록에는 2.1.251 이상이 필요합니다." }
                .in(language));
    push_note(result.notes,
        store::Text { "Per-model effort defaults are configured. Existing user choices are preserved; use /effort to "
                      "change them.",
            "모델별 추론 기본값을 설정합니다. 기존 사용자 값은 유지되며 /effort에서 변경할 수 있습니다." }
            .in(language));

    LUMETRA_TRY(picker, build_claude_model_picker(input.model, models));
    auto const options = picker->find("options");
    result.claude_model_count = options != picker->end() && options->is_array() ? options->size() : 0;

    LUMETRA_TRY(written,
        write_claude_config(input.endpoint, input.api_key, input.model, *picker, models, language, result.notes));
    result.config = std::move(written->config);
    save_after_cleanup(input, written->env, result.notes, language);
    push_note(result.notes,
        store::Text {
            "Restart Claude Code and choose a model with /model. Default and the current session model remain; "
            "availableModels and organization policies may hide some models.",
            "Claude Code를 다시 실행하고 /model에서 모델을 선택하세요. Default와 현재 세션 모델은 남으며, "
            "availableModels 및 조직 정책에 따라 일부 모델이 표시되지 않을 수 있습니다." }
            .in(language));
    return result;
}

} // namespace

namespace detail {

SettingsLock& settings_lock()
{
    // Leaked on purpose: tasks may still run while static objects are destroyed at exit.
    static auto* const lock = new SettingsLock();
    return *lock;
}

} // namespace detail

bool settings_lock_poisoned()
{
    return detail::settings_lock().poisoned.load();
}

ClaudeVersionStatus claude_version_status(std::string_view output)
{
    std::string_view word = first_word(output);
    if (word.empty())
        return ClaudeVersionStatus::Unknown;
    while (word.starts_with('v'))
        word.remove_prefix(1);

    std::vector<std::uint64_t> parts;
    while (true) {
        auto const dot = word.find('.');
        auto const part = version_part(word.substr(0, dot));
        if (!part)
            return ClaudeVersionStatus::Unknown;
        parts.push_back(*part);
        if (dot == std::string_view::npos)
            break;
        word.remove_prefix(dot + 1);
    }
    if (parts.size() != 3)
        return ClaudeVersionStatus::Unknown;
    auto const found = std::tie(parts[0], parts[1], parts[2]);
    auto const minimum = std::make_tuple(std::uint64_t { 2 }, std::uint64_t { 1 }, std::uint64_t { 251 });
    return found >= minimum ? ClaudeVersionStatus::Supported : ClaudeVersionStatus::TooOld;
}

Result<std::optional<std::string>> check_claude_version()
{
    auto const program = tools::resolve_tool_cli(store::tool_id(store::Tool::Claude));
    if (!program)
        return std::optional<std::string>();

    LUMETRA_TRY(output, platform::TempFile::create());
    LUMETRA_TRY(child_output, output->duplicate());

    auto child = platform::Child::spawn(*program, { "--version" },
        platform::SpawnOptions { .input = platform::Stream::null(),
            .output = platform::Stream::file(*child_output),
            .error = platform::Stream::null() });
    // The child has its own copy now; ours must not outlive this call.
    ::close(*child_output);
    if (!child)
        return std::optional<std::string>();

    auto const status = child->wait_for(CLAUDE_VERSION_LIMIT);
    if (!status || !*status || !(*status)->success()) {
        if (!child->reaped())
            std::ignore = child->kill_and_reap();
        return std::optional<std::string>();
    }

    LUMETRA_TRY(size, output->size());
    LUMETRA_TRY(bytes, output->read_from_start(static_cast<std::size_t>(*size)));
    if (!unicode::is_valid_utf8(*bytes))
        return fail("stream did not contain valid UTF-8");

    switch (claude_version_status(*bytes)) {
    case ClaudeVersionStatus::TooOld:
        return fail("Claude Code 2.1.251 이상으로 업데이트하세요. / Update Claude Code to 2.1.251 or later.");
    case ClaudeVersionStatus::Unknown:
        return std::optional<std::string>();
    case ClaudeVersionStatus::Supported:
        break;
    }
    return std::optional<std::string>(unicode::trim_white_space(*bytes));
}

std::optional<std::string> validate_setup_input(SetupInput const& input, store::Language language)
{
    if (blank(input.endpoint))
        return store::Text { "Endpoint URL is required.", "엔드포인트 URL이 비어 있습니다" }.in(language);
    if (blank(input.api_key))
        return store::Text { "API key is required.", "API 키가 비어 있습니다" }.in(language);
    if (blank(input.model))
        return store::Text { "Model name is required.", "모델명이 비어 있습니다" }.in(language);
    if (!store::tool_from_id(input.tool))
        return store::unsupported_tool_message(input.tool, language);
    return std::nullopt;
}

void save_setup_inputs(SetupInput const& input, Notes& notes, store::Language language)
{
    auto const saved = [&]() -> Result<void> {
        LUMETRA_TRY(entry, store::api_key_entry());
        LUMETRA_TRY_STEP(entry->set_password(input.api_key));
        // A settings file that cannot be read is replaced rather than blocking the save: the key is
        // already stored, and the inputs just applied are the ones worth keeping.
        auto const held = store::lock_settings_file();
        auto settings = store::load_settings().value_or(store::AppSettings {});
        settings.tool = input.tool;
        settings.endpoint = input.endpoint;
        settings.model = input.model;
        settings.requires_openai_auth = input.requires_openai_auth;
        settings.models[input.tool] = input.model;
        return store::save_settings(settings);
    }();
    if (saved)
        return;
    platform::write_error_line("persist setup input failed: {}", saved.error());
    push_note(notes,
        store::Text { "Settings were applied, but the entered values could not be saved. Apply the settings again.",
            "설정 파일은 적용했지만 입력값 저장에 실패했습니다. 다시 적용해 주세요." }
            .in(language));
}

Result<SetupResult> apply_tool_setup(
    SetupInput const& input, std::string_view locale, std::vector<provider::ModelMeta> const& models)
{
    return with_settings_lock([&]() -> Result<SetupResult> {
        store::Language const language = store::language_of_locale(locale);
        if (auto problem = validate_setup_input(input, language))
            return fail(std::move(*problem));
        switch (*store::tool_from_id(input.tool)) {
        case store::Tool::OpenCode:
            return apply_opencode(input, language);
        case store::Tool::Codex:
            return apply_codex(input, models, language);
        case store::Tool::Claude:
            break;
        }
        return apply_claude(input, models, language);
    });
}

Result<SetupResult> apply_setup(SetupInput input, std::string_view locale, platform::HttpClientOptions const& http)
{
    store::Language const language = store::language_of_locale(locale);
    if (auto problem = validate_setup_input(input, language))
        return fail(std::move(*problem));

    auto verified
        = provider::verify_provider(provider::provider_base_url(input.endpoint), input.api_key, language, http);
    if (!verified.ok)
        return fail(std::move(verified.detail));

    std::string_view const chosen = unicode::trim_white_space(input.model);
    bool listed = false;
    for (auto const& id : verified.models)
        listed = listed || id == chosen;
    if (!listed)
        return fail(store::Text { "The selected model is not an available chat model. Fetch the model list again.",
            "선택한 모델은 현재 키로 사용할 수 있는 chat 타입 모델이 아닙니다. 모델 목록을 다시 조회하세요." }
                        .in(language));

    // The writers only ever see what the provider confirmed, never the page's own list.
    input.model_ids = std::move(verified.models);
    auto job = platform::spawn_blocking(
        [input = std::move(input), locale = std::string(locale), models = std::move(verified.model_meta)] {
            return apply_tool_setup(input, locale, models);
        });
    LUMETRA_TRY(joined, job.join());
    return std::move(*joined);
}

} // namespace lumetra::app

#include "app/apply.hpp"

#include "config/safe_write.hpp"
#include "config/tool_writer.hpp"
#include "formats/unicode.hpp"
#include "platform/error_line.hpp"
#include "platform/runtime.hpp"
#include "provider/verify.hpp"
#include "store/key_store.hpp"
#include "store/locale.hpp"
#include "store/settings.hpp"
#include "store/tool.hpp"

namespace lumetra::app {

namespace {

using config::ApplyRequest;
using config::Notes;
using config::push_note;
using config::SetupResult;
using config::ToolWriter;
using config::write_tool_setup;
using store::SetupInput;

bool blank(std::string_view value)
{
    return unicode::trim_white_space(value).empty();
}

// The inputs are kept after an apply, except where the tool's writer also cleans the shell start-up
// file and that cleanup did not finish without leaving an export behind, so a key the user is
// moving away from does not linger both in the shell file and in the saved inputs.
void save_after_apply(ToolWriter const& writer, SetupInput const& input, SetupResult& result, store::Language language)
{
    if (writer.cleans_shell_file() && (!result.env || !result.env->failed.empty())) {
        push_note(result.notes,
            store::Text { "The entered values were not saved because legacy environment cleanup did not complete.",
                "이전 환경변수 정리가 완료되지 않아 입력값 저장을 보류했습니다." }
                .in(language));
        return;
    }
    save_setup_inputs(input, result.notes, language);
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

template <class ToolField>
std::optional<std::string> validate_setup_input(
    store::BasicSetupInput<ToolField> const& input, store::Language language)
{
    if (blank(input.endpoint))
        return store::Text { "Endpoint URL is required.", "엔드포인트 URL이 비어 있습니다" }.in(language);
    if (blank(input.api_key))
        return store::Text { "API key is required.", "API 키가 비어 있습니다" }.in(language);
    if (blank(input.model))
        return store::Text { "Model name is required.", "모델명이 비어 있습니다" }.in(language);
    return std::nullopt;
}

template std::optional<std::string> validate_setup_input(store::SetupInput const&, store::Language);
template std::optional<std::string> validate_setup_input(store::ReceivedSetupInput const&, store::Language);

Result<SetupInput> check_setup_input(store::ReceivedSetupInput received, store::Language language)
{
    if (auto problem = validate_setup_input(received, language))
        return fail(std::move(*problem));
    auto const tool = store::tool_from_id(received.tool);
    if (!tool)
        return fail(store::unsupported_tool_message(received.tool, language));
    return SetupInput { *tool, std::move(received.endpoint), std::move(received.api_key), std::move(received.model),
        received.requires_openai_auth, std::move(received.model_ids) };
}

void save_setup_inputs(SetupInput const& input, Notes& notes, store::Language language)
{
    auto const saved = [&]() -> Result<void> {
        LUMETRA_TRY(entry, store::api_key_entry());
        LUMETRA_TRY_STEP(entry->set_password(input.api_key));
        // A settings file that cannot be read is replaced rather than blocking the save: the key is
        // already stored, and the inputs just applied are the ones worth keeping.
        LUMETRA_TRY(held, store::lock_settings_file());
        auto settings = store::load_settings().value_or(store::AppSettings {});
        settings.tool = store::tool_id(input.tool);
        settings.endpoint = input.endpoint;
        settings.model = input.model;
        settings.requires_openai_auth = input.requires_openai_auth;
        settings.models[settings.tool] = input.model;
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

Result<SetupResult> apply_tool_setup(SetupInput const& input, std::string_view locale,
    std::vector<provider::ModelMeta> const& models, config::ToolProbe* probe)
{
    return with_settings_lock([&]() -> Result<SetupResult> {
        store::Language const language = store::language_of_locale(locale);
        if (auto problem = validate_setup_input(input, language))
            return fail(std::move(*problem));
        ToolWriter const writer = config::tool_writer(input.tool);
        ApplyRequest const request { input, models, language, probe };

        Notes checked;
        if (writer.check)
            LUMETRA_TRY_STEP(writer.check(request, checked));
        LUMETRA_TRY(result, write_tool_setup(writer, request));
        result->notes.insert(result->notes.begin(), checked.begin(), checked.end());
        save_after_apply(writer, input, *result, language);
        // The cleanup's outcome only decides the save; an apply's answer does not carry it.
        result->env.reset();
        push_note(result->notes, writer.apply_note.in(language));
        return result;
    });
}

Result<SetupResult> apply_setup(SetupInput input, std::string_view locale, platform::HttpClientOptions const& http)
{
    store::Language const language = store::language_of_locale(locale);
    if (auto problem = validate_setup_input(input, language))
        return fail(std::move(*problem));

    // The tool's own program (its version, its built-in catalog) runs while the provider answers.
    ToolWriter const writer = config::tool_writer(input.tool);
    std::optional<config::ToolProbe> probe;
    if (writer.start_probe)
        probe = writer.start_probe();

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
    auto job
        = platform::spawn_blocking([input = std::move(input), locale = std::string(locale),
                                       models = std::move(verified.model_meta), probe = std::move(probe)]() mutable {
              return apply_tool_setup(input, locale, models, probe ? &*probe : nullptr);
          });
    LUMETRA_TRY(joined, job.join());
    return std::move(*joined);
}

} // namespace lumetra::app

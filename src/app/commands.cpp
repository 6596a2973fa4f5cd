#include "app/commands.hpp"

#include "app/apply.hpp"
#include "app/restore.hpp"
#include "app/tool_detection.hpp"
#include "config/setup_result.hpp"
#include "platform/runtime.hpp"
#include "provider/verify.hpp"
#include "store/key_store.hpp"
#include "store/locale.hpp"
#include "store/settings.hpp"
#include "tools/mcp_connection.hpp"
#include "tools/processes.hpp"

#include <fmt/format.h>

namespace lumetra::app::commands {

namespace {

// The page's answer for an apply or restore: the compact JSON of the record in field order, or the
// failure text (also when the record cannot be written as JSON).
Answer respond_setup_result(Result<config::SetupResult> const& result)
{
    if (!result)
        return fail(result.error());
    LUMETRA_TRY(text, config::serialize_setup_result(*result));
    // The serializer decides the reply's bytes; reading them back keeps its key order and escaping.
    return nlohmann::ordered_json::parse(*text);
}

// Runs a body that waits (on the keychain, the settings lock, a child program) on the blocking pool,
// so the task that awaits it is the only one held up.
template <class Body> Answer on_blocking_pool(Body body)
{
    LUMETRA_TRY(joined, platform::spawn_blocking(std::move(body)).join());
    return std::move(*joined);
}

} // namespace

Answer detect_tools()
{
    nlohmann::ordered_json answer = nlohmann::ordered_json::array();
    for (auto const& tool : app::detect_tools())
        answer.push_back(detected_tool_to_json(tool));
    return answer;
}

Answer load_settings()
{
    LUMETRA_TRY(settings, store::load_settings());
    return settings_to_json(*settings);
}

Answer load_saved_key()
{
    return on_blocking_pool([]() -> Answer {
        LUMETRA_TRY(key, store::load_saved_key());
        return *key ? nlohmann::ordered_json(**key) : nlohmann::ordered_json(nullptr);
    });
}

Answer forget_saved_key()
{
    return on_blocking_pool([]() -> Answer {
        LUMETRA_TRY_STEP(store::forget_saved_key());
        return nlohmann::ordered_json(nullptr);
    });
}

Answer restore_setup(store::Tool tool, std::string const& locale)
{
    // Waits for an apply that holds the settings lock, and may run the tools' programs.
    return on_blocking_pool([tool, locale] { return respond_setup_result(app::restore_setup(tool, locale)); });
}

Answer refuse_restore(std::string refusal)
{
    // Waits for the settings lock like any restore.
    return on_blocking_pool([refusal = std::move(refusal)]() mutable {
        return respond_setup_result(app::refuse_restore(std::move(refusal)));
    });
}

Answer inspect_mcp_connection(std::string const& client, std::string const& endpoint)
{
    // Finding the program may ask the login shell.
    return on_blocking_pool([client, endpoint]() -> Answer {
        LUMETRA_TRY(status, tools::inspect_mcp_connection(client, endpoint));
        return tools::mcp_connection_status_json(*status);
    });
}

Answer apply_setup(store::SetupInput input, std::string const& locale)
{
    return respond_setup_result(app::apply_setup(std::move(input), locale));
}

Answer connect_mcp(store::McpConnectInput input, std::string const& locale)
{
    store::Language const language = store::language_of_locale(locale);
    // A registration may wait minutes for the browser sign-in; it must not hold a task worker.
    auto job = platform::spawn_blocking(
        [input = std::move(input), language] { return tools::connect_mcp_blocking(input, language); });
    auto joined = job.join();
    if (!joined)
        return fail(tools::mcp_task_failed_message(language));
    if (!*joined)
        return fail(std::move(joined->error()));
    return tools::mcp_connect_result_json(**joined);
}

Answer verify_endpoint(std::string const& endpoint, std::string const& api_key, std::string const& locale)
{
    // Every failure of the check is an answer with ok false; the command itself never fails.
    store::Language const language = store::language_of_locale(locale);
    auto const result = provider::verify_provider(provider::provider_base_url(endpoint), api_key, language);
    return provider::verify_result_json(result);
}

Answer inspect_running_processes(store::Tool tool)
{
    auto job = platform::spawn_blocking([tool] { return tools::inspect_processes_blocking(tool); });
    LUMETRA_TRY(joined, job.join());
    if (!*joined)
        return fail(std::move(joined->error()));
    return tools::running_processes_json(**joined);
}

Answer stop_running_processes(store::Tool tool, std::vector<store::RunningProcess> const& approved, bool force)
{
    auto job = platform::spawn_blocking([tool, approved, force] {
        return tools::stop_processes_blocking(
            tool, approved, force ? tools::StopMode::Force : tools::StopMode::Request);
    });
    LUMETRA_TRY(joined, job.join());
    if (!*joined)
        return fail(std::move(joined->error()));
    return tools::stop_result_json(**joined);
}

} // namespace lumetra::app::commands

#include "app/dispatch.hpp"

#include <string_view>
#include <utility>

#include "app/arguments.hpp"
#include "app/commands.hpp"
#include "platform/runtime.hpp"

namespace lumetra::app {

namespace {

void answer(Responder const& responder, commands::Answer const& result)
{
    if (!result) {
        responder.reject(result.error());
        return;
    }
    try {
        responder.resolve(result->dump());
    } catch (nlohmann::json::exception const& error) {
        // Only text that is not valid UTF-8 fails to serialize; the page gets the reason instead.
        responder.reject(error.what());
    }
}

// Each command reads its arguments in order and stops at the first that cannot be read, so its work
// never starts on half its input.
commands::Answer run_apply_setup(CommandCall const& call)
{
    LUMETRA_TRY(input, read_argument<SetupInput>(call.args, call.name, "input"));
    LUMETRA_TRY(locale, read_argument<std::string>(call.args, call.name, "locale"));
    return commands::apply_setup(std::move(*input), *locale);
}

commands::Answer run_connect_mcp(CommandCall const& call)
{
    LUMETRA_TRY(input, read_argument<McpConnectInput>(call.args, call.name, "input"));
    LUMETRA_TRY(locale, read_argument<std::string>(call.args, call.name, "locale"));
    return commands::connect_mcp(std::move(*input), *locale);
}

commands::Answer run_restore_setup(CommandCall const& call)
{
    LUMETRA_TRY(tool, read_argument<std::string>(call.args, call.name, "tool"));
    LUMETRA_TRY(locale, read_argument<std::string>(call.args, call.name, "locale"));
    return commands::restore_setup(*tool, *locale);
}

commands::Answer run_verify_endpoint(CommandCall const& call)
{
    LUMETRA_TRY(endpoint, read_argument<std::string>(call.args, call.name, "endpoint"));
    LUMETRA_TRY(api_key, read_argument<std::string>(call.args, call.name, "apiKey"));
    LUMETRA_TRY(locale, read_argument<std::string>(call.args, call.name, "locale"));
    return commands::verify_endpoint(*endpoint, *api_key, *locale);
}

commands::Answer run_inspect_mcp_connection(CommandCall const& call)
{
    LUMETRA_TRY(client, read_argument<std::string>(call.args, call.name, "client"));
    LUMETRA_TRY(endpoint, read_argument<std::string>(call.args, call.name, "endpoint"));
    return commands::inspect_mcp_connection(*client, *endpoint);
}

commands::Answer run_stop_running_processes(CommandCall const& call)
{
    LUMETRA_TRY(tool, read_argument<std::string>(call.args, call.name, "tool"));
    LUMETRA_TRY(approved, read_argument<std::vector<RunningProcess>>(call.args, call.name, "approved"));
    LUMETRA_TRY(force, read_argument<bool>(call.args, call.name, "force"));
    return commands::stop_running_processes(*tool, *approved, *force);
}

commands::Answer run_inspect_running_processes(CommandCall const& call)
{
    LUMETRA_TRY(tool, read_argument<std::string>(call.args, call.name, "tool"));
    return commands::inspect_running_processes(*tool);
}

using Body = commands::Answer (*)(CommandCall const&);

// A command body that throws still answers, so the page's call never hangs and no exception
// reaches the shell's event loop.
template <class Run> void answer_guarded(Responder const& responder, Run const& run)
{
    try {
        answer(responder, run());
    } catch (std::exception const& error) {
        responder.reject(error.what());
    } catch (...) {
        responder.reject("command failed with an unknown error");
    }
}

bool run_immediate(CommandCall& call, commands::Answer (*body)())
{
    answer_guarded(call.responder, body);
    return true;
}

bool start_task(CommandCall& call, Body body)
{
    platform::spawn_task(
        [call = std::move(call), body]() { answer_guarded(call.responder, [&] { return body(call); }); });
    return true;
}

bool start_task(CommandCall& call, commands::Answer (*body)())
{
    platform::spawn_task([call = std::move(call), body]() { answer_guarded(call.responder, body); });
    return true;
}

} // namespace

bool dispatch_command(CommandCall& call)
{
    std::string_view const name = call.name;
    switch (name.size()) {
    case 11:
        if (name == "apply_setup")
            return start_task(call, &run_apply_setup);
        if (name == "connect_mcp")
            return start_task(call, &run_connect_mcp);
        break;
    case 12:
        if (name == "detect_tools")
            return start_task(call, &commands::detect_tools);
        break;
    case 13:
        if (name == "restore_setup")
            return start_task(call, &run_restore_setup);
        if (name == "load_settings")
            return run_immediate(call, &commands::load_settings);
        break;
    case 14:
        if (name == "load_saved_key")
            return start_task(call, &commands::load_saved_key);
        break;
    case 15:
        if (name == "verify_endpoint")
            return start_task(call, &run_verify_endpoint);
        break;
    case 16:
        if (name == "forget_saved_key")
            return start_task(call, &commands::forget_saved_key);
        break;
    case 22:
        if (name == "stop_running_processes")
            return start_task(call, &run_stop_running_processes);
        if (name == "inspect_mcp_connection")
            return start_task(call, &run_inspect_mcp_connection);
        break;
    case 25:
        if (name == "inspect_running_processes")
            return start_task(call, &run_inspect_running_processes);
        break;
    default:
        break;
    }
    return false;
}

} // namespace lumetra::app

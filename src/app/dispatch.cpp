#include "app/dispatch.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "app/apply.hpp"
#include "app/arguments.hpp"
#include "app/commands.hpp"
#include "platform/runtime.hpp"
#include "store/locale.hpp"
#include "store/tool.hpp"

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

// The tool an id names, compared exactly; any other id is refused with the command's own text, so
// no body below ever sees an id.
Result<store::Tool> known_tool(std::string_view id, std::string unknown)
{
    auto const tool = store::tool_from_id(id);
    if (!tool)
        return fail(std::move(unknown));
    return *tool;
}

// The process commands name no tool in their refusal, and have no locale to name it in.
constexpr std::string_view UNKNOWN_TOOL = "Unknown tool";

// Each command reads its arguments in order and stops at the first that cannot be read, so its work
// never starts on half its input. The tool id is checked once all of them are read.
commands::Answer run_apply_setup(CommandCall const& call)
{
    LUMETRA_TRY(received, read_argument<ReceivedSetupInput>(call.args, call.name, "input"));
    LUMETRA_TRY(locale, read_argument<std::string>(call.args, call.name, "locale"));
    LUMETRA_TRY(input, check_setup_input(std::move(*received), store::language_of_locale(*locale)));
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
    LUMETRA_TRY(id, read_argument<std::string>(call.args, call.name, "tool"));
    LUMETRA_TRY(locale, read_argument<std::string>(call.args, call.name, "locale"));
    auto const tool = store::tool_from_id(*id);
    if (!tool)
        return commands::refuse_restore(store::unsupported_tool_message(*id, store::language_of_locale(*locale)));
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
    LUMETRA_TRY(id, read_argument<std::string>(call.args, call.name, "tool"));
    LUMETRA_TRY(approved, read_argument<std::vector<RunningProcess>>(call.args, call.name, "approved"));
    LUMETRA_TRY(force, read_argument<bool>(call.args, call.name, "force"));
    LUMETRA_TRY(tool, known_tool(*id, std::string(UNKNOWN_TOOL)));
    return commands::stop_running_processes(*tool, *approved, *force);
}

commands::Answer run_inspect_running_processes(CommandCall const& call)
{
    LUMETRA_TRY(id, read_argument<std::string>(call.args, call.name, "tool"));
    LUMETRA_TRY(tool, known_tool(*id, std::string(UNKNOWN_TOOL)));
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

// Where a command's body runs: on the caller's thread only for what waits on nothing.
enum class Thread { Caller, Task };

struct Command {
    std::string_view name;
    Thread thread;
    Body body;
};

constexpr std::array<Command, 11> COMMANDS { {
    { "apply_setup", Thread::Task, &run_apply_setup },
    { "connect_mcp", Thread::Task, &run_connect_mcp },
    { "detect_tools", Thread::Task, [](CommandCall const&) { return commands::detect_tools(); } },
    { "restore_setup", Thread::Task, &run_restore_setup },
    { "load_settings", Thread::Caller, [](CommandCall const&) { return commands::load_settings(); } },
    { "load_saved_key", Thread::Task, [](CommandCall const&) { return commands::load_saved_key(); } },
    { "verify_endpoint", Thread::Task, &run_verify_endpoint },
    { "forget_saved_key", Thread::Task, [](CommandCall const&) { return commands::forget_saved_key(); } },
    { "stop_running_processes", Thread::Task, &run_stop_running_processes },
    { "inspect_mcp_connection", Thread::Task, &run_inspect_mcp_connection },
    { "inspect_running_processes", Thread::Task, &run_inspect_running_processes },
} };

} // namespace

bool dispatch_command(CommandCall& call)
{
    for (auto const& command : COMMANDS) {
        if (command.name != call.name)
            continue;
        Body const body = command.body;
        if (command.thread == Thread::Caller) {
            answer_guarded(call.responder, [&] { return body(call); });
            return true;
        }
        platform::spawn_task(
            [call = std::move(call), body]() { answer_guarded(call.responder, [&] { return body(call); }); });
        return true;
    }
    return false;
}

} // namespace lumetra::app

/*
 * Carries calls from the page to native code and back. bridge_script fills the page-side template
 * with the message handler name and the window label. The page then posts JSON {name, args} text,
 * and route_page_call parses it. Names with the built-in prefix go through the window's permission
 * grant to run_builtin and ShellHost; all other names go to the application dispatcher. Each path
 * shown here answers through the responder, with a resolve or a reject.
 */
#include "shell/bridge.hpp"

#include <fmt/format.h>

#include "app/dispatch.hpp"

namespace lumetra::shell {

namespace {

// Replies travel to the page as one string: "1" + JSON answer, or "0" + failure text. The page script
// turns the second into a rejection with the bare text, so callers never see a wrapped Error.
constexpr std::string_view SCRIPT_TEMPLATE = R"js((() => {
  if (window.__LUMETRA__) return;
  const handler = "@HANDLER@";
  const invoke = (name, args) => {
    let message;
    try {
      message = JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
    let pending;
    try {
      pending = window.webkit.messageHandlers[handler].postMessage(message);
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
    return pending.then(
      (reply) => {
        const text = String(reply);
        if (text.charAt(0) === "1") return JSON.parse(text.slice(1));
        throw text.slice(1);
      },
      (error) => { throw String(error && error.message ? error.message : error); });
  };
  Object.defineProperty(window, "__LUMETRA__", {
    value: Object.freeze({ invoke, windowLabel: @LABEL@ }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

// Scanning resumes after the inserted text, so a replacement that itself contains `from` is not
// replaced again. For example, after "@LABEL@" becomes "\"main\"", the next search starts six
// bytes later.
void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string argument_error(std::string_view key, std::string_view command, std::string_view reason)
{
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Reads one required text argument of a built-in command, with the dispatcher's wording.
Result<std::string> text_argument(nlohmann::json const& args, std::string_view key, std::string_view command)
{
    // Args that are not an object, such as an array or null, are reported the same way as a
    // missing key.
    if (!args.is_object() || !args.contains(key))
        return fail(argument_error(key, command, fmt::format("command {} missing required key {}", command, key)));
    auto const& value = args.at(key);
    // type_name gives the JSON type word, such as "number" or "null", which the page sees in the
    // message.
    if (!value.is_string())
        return fail(
            argument_error(key, command, fmt::format("invalid type: {}, expected a string", value.type_name())));
    return value.get<std::string>();
}

// A successful built-in with no value resolves with JSON null, which the page script parses back
// to null.
void answer(app::Responder const& responder, Result<void> const& result)
{
    if (result)
        responder.resolve("null");
    else
        responder.reject(result.error());
}

void run_builtin(AppContext const& context, std::string_view label, ShellHost& host, std::string const& name,
    nlohmann::json const& args, app::Responder const& responder)
{
    // The grant check runs before any argument is read, so a command outside the grant is refused
    // even when its arguments are malformed.
    if (auto allowed = check_builtin_permission(context.permissions, label, name); !allowed) {
        responder.reject(allowed.error());
        return;
    }

    if (name == "plugin:window|set_title") {
        auto target = text_argument(args, "label", "set_title");
        auto value = text_argument(args, "value", "set_title");
        // Both arguments are read first. When both are missing, only the label's failure is
        // reported.
        if (!target || !value) {
            responder.reject(!target ? target.error() : value.error());
            return;
        }
        // A page may only retitle windows that exist and that it is allowed to touch.
        if (!find_window(context, *target) || !find_grant(context, *target)) {
            responder.reject(fmt::format("window not found: {}", *target));
            return;
        }
        answer(responder, host.set_window_title(*target, *value));
        return;
    }

    if (name == "plugin:window|title") {
        auto target = text_argument(args, "label", "title");
        if (!target) {
            responder.reject(target.error());
            return;
        }
        auto title = host.window_title(*target);
        // The title is sent as a JSON string, so the page script's JSON.parse yields the plain
        // text. For example, Settings travels as "\"Settings\"".
        if (title)
            responder.resolve(nlohmann::json(*title).dump());
        else
            responder.reject(title.error());
        return;
    }

    if (name == "plugin:opener|open_url") {
        auto url = text_argument(args, "url", "open_url");
        if (!url) {
            responder.reject(url.error());
            return;
        }
        // Which program opens the URL is not the page's choice: the system's default handler does.
        if (args.contains("with") && !args.at("with").is_null()) {
            responder.reject("open_url: choosing the program that opens a URL is not allowed");
            return;
        }
        auto const* grant = find_grant(context, label);
        // check_opener_url refuses blanks and control bytes, then accepts only URLs matching one
        // of the grant's scheme patterns.
        if (auto in_scope = check_opener_url(*grant, *url); !in_scope) {
            responder.reject(in_scope.error());
            return;
        }
        answer(responder, host.open_url(*url));
        return;
    }

    // Reached only for a granted name that none of the branches above handles.
    responder.reject(fmt::format("{} is allowed for this window but not supported by this shell", name));
}

} // namespace

// The label goes in through a JSON dump, so it arrives quoted and escaped: main becomes "main".
// The handler name is placed between quotes already in the template.
std::string bridge_script(std::string_view label)
{
    std::string script(SCRIPT_TEMPLATE);
    replace_all(script, "@HANDLER@", BRIDGE_HANDLER);
    replace_all(script, "@LABEL@", nlohmann::json(std::string(label)).dump());
    return script;
}

void route_page_call(AppContext const& context, std::string_view label, ShellHost& host, std::string_view message,
    app::Responder responder)
{
    // With exceptions off, bad JSON text yields a discarded value instead of a throw, and it is
    // rejected like any other malformed message.
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("name") || !parsed.at("name").is_string()) {
        responder.reject("malformed page call: expected {\"name\": text, \"args\": object}");
        return;
    }
    std::string name = parsed.at("name").get<std::string>();
    // A missing args becomes an empty object. Args of any other type pass through, and the
    // command's own reader decides what to do with them.
    nlohmann::json args = parsed.contains("args") ? std::move(parsed.at("args")) : nlohmann::json::object();

    // Every name starting with "plugin:" is handled by the shell and never reaches the dispatcher,
    // even one the shell does not implement.
    if (is_builtin_command(name)) {
        run_builtin(context, label, host, name, args, responder);
        return;
    }

    app::CommandCall call { name, std::move(args), responder };
    // dispatch_command returning false means the name is unknown. The reply then goes through the
    // responder that the call was built with.
    if (!app::dispatch_command(call))
        call.responder.reject(fmt::format("Command {} not found", name));
}

} // namespace lumetra::shell

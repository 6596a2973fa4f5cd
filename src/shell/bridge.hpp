#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command_call.hpp"
#include "result.hpp"
#include "shell/context.hpp"

// The page's call interface: the script that defines window.__LUMETRA__ and the routing of each call
// to the shell's own commands or to the application's dispatcher.
namespace lumetra::shell {

// Name of the WebKit script-message handler the page script posts to.
inline constexpr char const* BRIDGE_HANDLER = "lumetra";

// The document-start script for the window `label`. It defines
//   window.__LUMETRA__ = { invoke(name, args) -> Promise, windowLabel }
// whose promise resolves with the command's JSON answer or rejects with its failure text (a string).
[[nodiscard]] std::string bridge_script(std::string_view label);

// What the shell does itself for the built-in commands it implements.
class ShellHost {
public:
    virtual ~ShellHost() = default;
    [[nodiscard]] virtual Result<void> set_window_title(std::string_view label, std::string const& title) = 0;
    [[nodiscard]] virtual Result<std::string> window_title(std::string_view label) = 0;
    [[nodiscard]] virtual Result<void> open_url(std::string const& url) = 0;
};

// Answers one page call through `responder` (at once for built-ins and unknown names; later for
// commands that the dispatcher moves into a task). `message` is the JSON text the page script posted.
void route_page_call(AppContext const& context, std::string_view label, ShellHost& host, std::string_view message,
    app::Responder responder);

} // namespace lumetra::shell

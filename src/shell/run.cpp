#include "shell/run.hpp"

#include <csignal>
#include <string_view>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "platform/error_line.hpp"
#include "platform/runtime.hpp"
#include "shell/assets.hpp"
#include "shell/context.hpp"
#include "shell/window.hpp"

namespace lumetra::shell {

namespace {

// The exit status of a start-up that could not build what the window needs.
constexpr int STARTUP_FAILURE_STATUS = 101;

// The signals that ask the application to end, as closing its window does.
constexpr int END_SIGNALS[] = { SIGTERM, SIGINT, SIGHUP };

gboolean on_end_signal(gpointer)
{
    // The window's loop stops and the one end after it runs, the same as for a closed window. A
    // signal that came before the loop started is delivered at its first turn.
    if (gtk_main_level() > 0)
        gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

} // namespace

int run(int argc, char** argv, FontCheck font_check)
{
    // Before anything starts: from here on these signals never end the process on the spot, which
    // would leave its children running and its writes cut.
    for (int const signal_number : END_SIGNALS)
        g_unix_signal_add(signal_number, on_end_signal, nullptr);

    auto context = obtain_app_context(embedded_asset_table());
    if (!context) {
        platform::write_error_line("{}", describe_startup_error(context.error()));
        return STARTUP_FAILURE_STATUS;
    }

    g_set_prgname(context->package.short_name.c_str());
    g_set_application_name(context->identity.product_name.c_str());
    if (!gtk_init_check(&argc, &argv)) {
        platform::write_error_line("error while running the application: cannot open a display");
        return 1;
    }

    ShellOptions options;
    options.font_check = font_check;
    for (int i = 1; i < argc; ++i) {
        std::string_view const argument = argv[i];
        if (argument == "--automation") {
            options.automation = true;
        } else if (argument == "--startup-probe") {
            options.startup_probe = true;
        } else {
            platform::write_error_line("unknown option {} (known: --automation, --startup-probe)", argument);
            return 2;
        }
    }

    run_window(*context, options);
    // Tasks may still run probes, requests and writes: they are stopped, killed or waited for here,
    // and the process leaves without destroying what their threads might still use.
    platform::end_process(0);
}

} // namespace lumetra::shell

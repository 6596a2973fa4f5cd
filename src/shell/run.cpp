#include "shell/run.hpp"

#include <string_view>

#include <gtk/gtk.h>

#include "app/context.hpp"
#include "platform/error_line.hpp"
#include "platform/subprocess.hpp"
#include "shell/assets.hpp"
#include "shell/window.hpp"

namespace lumetra::shell {

namespace {

// The exit status of a start-up that could not build what the window needs.
constexpr int STARTUP_FAILURE_STATUS = 101;

} // namespace

int run(int argc, char** argv)
{
    auto context = app::obtain_app_context(embedded_asset_table());
    if (!context) {
        platform::write_error_line("{}", app::describe_startup_error(context.error()));
        return STARTUP_FAILURE_STATUS;
    }

    g_set_prgname(context->package.short_name.c_str());
    g_set_application_name(context->identity.product_name.c_str());
    if (!gtk_init_check(&argc, &argv)) {
        platform::write_error_line("error while running the application: cannot open a display");
        return 1;
    }

    ShellOptions options;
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
    // A probe or registration still waiting in a task would otherwise outlive the window.
    platform::kill_running_children();
    return 0;
}

} // namespace lumetra::shell

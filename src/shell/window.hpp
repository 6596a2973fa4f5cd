#pragma once

#include "shell/context.hpp"
#include "shell/font_tuning.hpp"

// The one window of the application: a GTK window hosting a WebKit view that shows the embedded page.
namespace lumetra::shell {

struct ShellOptions {
    // Lets WebKitWebDriver drive the window (end-to-end tests).
    bool automation = false;
    // Prints "first-paint <CLOCK_MONOTONIC ns>" on standard output once the page has painted, for the
    // start-up benchmark.
    bool startup_probe = false;
    // Whether the start took a remembered font answer, to be checked once the page has loaded.
    FontCheck font_check = FontCheck::None;
};

// Opens the context's window and runs the GTK main loop until it closes. GTK must be initialised.
void run_window(AppContext const& context, ShellOptions options);

} // namespace lumetra::shell

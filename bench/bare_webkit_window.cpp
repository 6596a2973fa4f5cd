// The peer of the start-up benchmark: the least a WebKitGTK program does to show a page. One window of
// the application's size with a web view loading a static page from a file, and the same first-paint
// probe as lumetra-tool's --startup-probe.
//
//   bare_webkit_window <page.html>

#include <cstdio>
#include <ctime>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr char const* PROBE_SCRIPT = R"js(document.addEventListener("DOMContentLoaded", () => {
  requestAnimationFrame(() => requestAnimationFrame(() => {
    window.webkit.messageHandlers.lumetraStartupProbe.postMessage(0);
  }));
}, { once: true });)js";

void on_probe(WebKitUserContentManager*, JSCValue*, gpointer)
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("first-paint %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare_webkit_window <page.html>\n");
        return 2;
    }
    GFile* page = g_file_new_for_commandline_arg(argv[1]);
    char* uri = g_file_get_uri(page);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* probe = webkit_user_script_new(PROBE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, probe);
    webkit_user_script_unref(probe);
    g_signal_connect(content, "script-message-received::lumetraStartupProbe", G_CALLBACK(on_probe), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "lumetraStartupProbe");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 880, 740);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    gtk_widget_show_all(window);
    gtk_main();

    g_free(uri);
    g_object_unref(page);
    return 0;
}

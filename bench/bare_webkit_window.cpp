// The peer of the start-up benchmark: the least a WebKitGTK program does to show a page. One window of
// the application's size with a web view loading a page from the same kind of custom scheme as
// lumetra-tool (app://localhost/, the files of one folder answered from memory), and the same
// first-paint probe as lumetra-tool's --startup-probe. With --cpu-painting it paints the way
// lumetra-tool does (on the CPU, not through GL), so that the window's own cost can be told from that
// choice.
//
//   bare_webkit_window [--cpu-painting] <folder> [page, default index.html]

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/paint_tuning.hpp"

namespace {

constexpr char const* PROBE_SCRIPT = R"js(document.addEventListener("DOMContentLoaded", () => {
  requestAnimationFrame(() => requestAnimationFrame(() => {
    window.webkit.messageHandlers.lumetraStartupProbe.postMessage(0);
  }));
}, { once: true });)js";

constexpr std::string_view ORIGIN = "app://localhost/";

void on_probe(WebKitUserContentManager*, JSCValue*, gpointer)
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("first-paint %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
}

char const* content_type(std::string_view path)
{
    if (path.ends_with(".html"))
        return "text/html; charset=utf-8";
    if (path.ends_with(".js"))
        return "text/javascript; charset=utf-8";
    if (path.ends_with(".css"))
        return "text/css; charset=utf-8";
    return "application/octet-stream";
}

// Reads the whole file and answers from memory, as the application answers from its table.
void serve_file(WebKitURISchemeRequest* request, gpointer data)
{
    auto const& folder = *static_cast<std::string const*>(data);
    std::string_view const uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view const path = webkit_uri_scheme_request_get_path(request);
    gchar* contents = nullptr;
    gsize size = 0;
    bool const inside = uri.starts_with(ORIGIN) && path.find("..") == std::string_view::npos;
    std::string const file = folder + std::string(path.empty() || path == "/" ? "/index.html" : path);
    if (!inside || !g_file_get_contents(file.c_str(), &contents, &size, nullptr)) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", file.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GBytes* body = g_bytes_new_take(contents, size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, content_type(path));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    if (argc > 1 && std::string_view(argv[1]) == "--cpu-painting") {
        lumetra::shell::tune_painting();
        --argc;
        ++argv;
    }
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: bare_webkit_window [--cpu-painting] <folder> [page]\n");
        return 2;
    }
    std::string const folder = argv[1];
    std::string const uri = std::string(ORIGIN) + (argc == 3 ? argv[2] : "index.html");

    WebKitWebContext* web_context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web_context, "app", serve_file, const_cast<std::string*>(&folder), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* probe = webkit_user_script_new(PROBE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, probe);
    webkit_user_script_unref(probe);
    g_signal_connect(content, "script-message-received::lumetraStartupProbe", G_CALLBACK(on_probe), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "lumetraStartupProbe");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 880, 740);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

#include "shell/window.hpp"

#include <cstdio>
#include <ctime>
#include <string>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include "platform/error_line.hpp"
#include "platform/runtime.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"

namespace lumetra::shell {

namespace {

constexpr char const* SCHEME = "app";
constexpr std::string_view ORIGIN = "app://localhost/";
constexpr char const* PROBE_HANDLER = "lumetraStartupProbe";

// Same trigger as the bare window of the start-up benchmark: the frame after the one that follows
// DOMContentLoaded is the first that shows the page's content.
constexpr char const* PROBE_SCRIPT = R"js(document.addEventListener("DOMContentLoaded", () => {
  requestAnimationFrame(() => requestAnimationFrame(() => {
    window.webkit.messageHandlers.lumetraStartupProbe.postMessage(0);
  }));
}, { once: true });)js";

struct Shell {
    AppContext const* context = nullptr;
    WindowSettings const* settings = nullptr;
    ShellOptions options;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    gulong load_handler = 0;
};

class GtkShellHost final : public ShellHost {
public:
    explicit GtkShellHost(Shell& shell)
        : m_shell(shell)
    {
    }

    Result<void> set_window_title(std::string_view label, std::string const& title) override
    {
        if (label != m_shell.settings->label || !m_shell.window)
            return fail(fmt::format("window not found: {}", label));
        gtk_window_set_title(GTK_WINDOW(m_shell.window), title.c_str());
        return {};
    }

    Result<std::string> window_title(std::string_view label) override
    {
        if (label != m_shell.settings->label || !m_shell.window)
            return fail(fmt::format("window not found: {}", label));
        char const* title = gtk_window_get_title(GTK_WINDOW(m_shell.window));
        return std::string(title ? title : "");
    }

    Result<void> open_url(std::string const& url) override
    {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            std::string message = fmt::format("failed to open {}: {}", url, error ? error->message : "unknown error");
            g_clear_error(&error);
            return fail(std::move(message));
        }
        return {};
    }

private:
    Shell& m_shell;
};

// The answer of one page call, waiting for the main loop. The reply and its JavaScript context are
// only touched on the main thread, whichever thread produced the answer.
struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* js = nullptr;
};

struct Delivery {
    PendingReply* pending = nullptr;
    bool ok = false;
    std::string payload;
};

gboolean deliver_on_main_loop(gpointer data)
{
    auto* delivery = static_cast<Delivery*>(data);
    std::string const text = (delivery->ok ? "1" : "0") + delivery->payload;
    // With its length: a failure text may quote a name the page sent with a NUL in it, and a C
    // string would end the text there.
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(delivery->pending->js, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(delivery->pending->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(delivery->pending->reply);
    g_object_unref(delivery->pending->js);
    delete delivery->pending;
    return G_SOURCE_REMOVE;
}

void free_delivery(gpointer data)
{
    delete static_cast<Delivery*>(data);
}

bool is_own_page(WebKitWebView* view)
{
    char const* uri = webkit_web_view_get_uri(view);
    return uri && std::string_view(uri).starts_with(ORIGIN);
}

gboolean on_page_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto& shell = *static_cast<Shell*>(data);
    // Only the application's own page may reach the commands, never a document loaded from elsewhere.
    if (!is_own_page(shell.view)) {
        webkit_script_message_reply_return_error_message(reply, "calls are accepted from the application page only");
        return TRUE;
    }
    char* raw = jsc_value_to_string(message);
    std::string const text = raw ? raw : "";
    g_free(raw);

    auto* pending = new PendingReply { webkit_script_message_reply_ref(reply),
        JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))) };
    // The responder delivers at most once, so the pending reply is handed over exactly once.
    app::Responder responder([pending](bool ok, std::string payload) {
        auto* delivery = new Delivery { pending, ok, std::move(payload) };
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver_on_main_loop, delivery, free_delivery);
    });
    GtkShellHost host(shell);
    route_page_call(*shell.context, shell.settings->label, host, text, responder);
    return TRUE;
}

void on_startup_probe(WebKitUserContentManager*, JSCValue*, gpointer)
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("first-paint %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data)
{
    auto const& shell = *static_cast<Shell*>(data);
    std::string_view const uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    auto fail_request = [&](GIOErrorEnum code, std::string const& message) {
        GError* error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    };
    if (!uri.starts_with(ORIGIN)) {
        fail_request(G_IO_ERROR_NOT_FOUND, fmt::format("{} is not served by this application", uri));
        return;
    }
    std::string key = path.empty() || path == "/" ? "/" + shell.settings->page : std::string(path);
    auto const* asset = find_asset(shell.context->assets, key);
    if (!asset) {
        fail_request(G_IO_ERROR_NOT_FOUND, fmt::format("{} not found", key));
        return;
    }
    auto decoded = decode_asset(*asset);
    if (!decoded) {
        platform::write_error_line("{}", decoded.error());
        fail_request(G_IO_ERROR_INVALID_DATA, decoded.error());
        return;
    }
    auto* bytes = new std::string(std::move(*decoded));
    GBytes* body = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response
        = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_content_type(response, std::string(content_type_for(key)).c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

// The page loads only from the embedded assets; links elsewhere are opened by the page through the
// opener, so any other navigation (a stray link, a redirect, a frame) is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    char const* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view const uri = raw ? raw : "";
    if (uri.starts_with(ORIGIN) || uri == "about:blank")
        return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri.empty()) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr;
}

gboolean release_free_heap(gpointer)
{
    ::malloc_trim(0);
    return G_SOURCE_REMOVE;
}

// The check of a remembered font answer loads a whole fontconfig configuration (tens of milliseconds
// of processor time, more on a busy machine); it waits until the first frames are long painted, so
// that it never takes a core from the web process while it draws them. Nothing waits for its end.
constexpr guint FONT_CHECK_DELAY_SECONDS = 3;

gboolean start_font_check(gpointer)
{
    static_cast<void>(platform::spawn_blocking([] {
        check_fonts();
        // What the check's configuration took goes back to the system with it.
        ::malloc_trim(0);
    }));
    return G_SOURCE_REMOVE;
}

// By the time the page has loaded, start-up has freed what it built on the way (the decoded page
// files, GTK's and fontconfig's set-up), but the allocator keeps those pages for later allocations
// that a mostly idle window never makes: about 2 MiB resident for the life of the process. They go
// back to the system once, when the main loop is next idle.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto& shell = *static_cast<Shell*>(data);
    if (event != WEBKIT_LOAD_FINISHED || shell.load_handler == 0)
        return;
    g_signal_handler_disconnect(view, shell.load_handler);
    shell.load_handler = 0;
    g_idle_add(release_free_heap, nullptr);
    if (shell.options.font_check == FontCheck::Due)
        g_timeout_add_seconds(FONT_CHECK_DELAY_SECONDS, start_font_check, nullptr);
}

void on_view_close(WebKitWebView*, gpointer data)
{
    auto& shell = *static_cast<Shell*>(data);
    if (shell.window)
        gtk_widget_destroy(shell.window);
}

void on_window_destroy(GtkWidget*, gpointer data)
{
    auto& shell = *static_cast<Shell*>(data);
    shell.window = nullptr;
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data)
{
    return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
{
    auto const& shell = *static_cast<Shell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "lumetra-tool");
    webkit_application_info_set_version(info, shell.context->package.version.major,
        shell.context->package.version.minor, shell.context->package.version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

void set_default_icon(WindowIcon const& icon)
{
    if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
        return;
    GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf
        = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(pixels);
}

void paint_background(GtkWidget* window, Rgba colour)
{
    auto const css = fmt::format("window {{ background-color: rgba({}, {}, {}, {}); }}", colour.red, colour.green,
        colour.blue, colour.alpha / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(
        gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

} // namespace

void run_window(AppContext const& context, ShellOptions options)
{
    Shell shell;
    shell.context = &context;
    shell.settings = &context.windows.front();
    shell.options = options;
    auto const& settings = *shell.settings;

    set_default_icon(context.default_window_icon);

    WebKitWebContext* web_context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web_context, SCHEME, serve_asset, &shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);
    if (options.automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), &shell);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto const script = bridge_script(settings.label);
    WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    g_signal_connect(content, fmt::format("script-message-with-reply-received::{}", BRIDGE_HANDLER).c_str(),
        G_CALLBACK(on_page_call), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, BRIDGE_HANDLER, nullptr);
    if (options.startup_probe) {
        WebKitUserScript* probe = webkit_user_script_new(PROBE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, probe);
        webkit_user_script_unref(probe);
        g_signal_connect(content, fmt::format("script-message-received::{}", PROBE_HANDLER).c_str(),
            G_CALLBACK(on_startup_probe), nullptr);
        webkit_user_content_manager_register_script_message_handler(content, PROBE_HANDLER);
    }

    WebKitSettings* web_settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(web_settings, settings.javascript);

    shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
        content, "settings", web_settings, "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(web_settings);
    g_object_unref(content);

    GdkRGBA const background { settings.background.red / 255.0, settings.background.green / 255.0,
        settings.background.blue / 255.0, settings.background.alpha / 255.0 };
    webkit_web_view_set_background_color(shell.view, &background);
    g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(shell.view, "create", G_CALLBACK(on_create_web_view), nullptr);
    g_signal_connect(shell.view, "close", G_CALLBACK(on_view_close), &shell);
    shell.load_handler = g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), &shell);

    shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(shell.window);
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_default_size(window, settings.width, settings.height);
    GdkGeometry hints {};
    hints.min_width = settings.min_width;
    hints.min_height = settings.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (settings.centered)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, settings.resizable);
    gtk_window_set_deletable(window, settings.closable);
    gtk_window_set_decorated(window, settings.decorated);
    paint_background(shell.window, settings.background);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
    g_signal_connect(shell.window, "destroy", G_CALLBACK(on_window_destroy), &shell);

    webkit_web_view_load_uri(shell.view, fmt::format("{}{}", ORIGIN, settings.page).c_str());
    gtk_widget_show_all(shell.window);
    if (settings.focused)
        gtk_widget_grab_focus(GTK_WIDGET(shell.view));

    gtk_main();
    // A signal stops the loop with the window still open; it goes now, as a closed one would, while
    // the application ends.
    if (shell.window) {
        gtk_widget_destroy(shell.window);
        gdk_display_flush(gdk_display_get_default());
    }
}

} // namespace lumetra::shell

// The anchor of the desktop benchmarks: the least a GTK 3 + WebKitGTK program does to show
// the same front-end. One hidden 960 x 640 window whose web view loads the built bundle
// (ui/dist, read from disk on each request) through a custom scheme, a page bridge that
// echoes each call straight back, and WebDriver automation with --automation; --show shows
// the window at once. No tray, no commands, no access checks, WebKit's default settings:
// whatever Halvoren costs beyond this is the cost of its own.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr const char* scheme = "bare";
WebKitWebView* the_view = nullptr;

const char* media_type(std::string_view path) {
    if (path.ends_with(".html"))
        return "text/html";
    if (path.ends_with(".js"))
        return "text/javascript";
    if (path.ends_with(".css"))
        return "text/css";
    if (path.ends_with(".png"))
        return "image/png";
    return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/")
        path = "/index.html";
    std::string file = std::string(BARE_DIST_DIR) + path;
    gchar* contents = nullptr;
    gsize length = 0;
    if (path.find("..") != std::string::npos ||
        !g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
        path = "/index.html";
        file = std::string(BARE_DIST_DIR) + path;
        g_file_get_contents(file.c_str(), &contents, &length, nullptr);
    }
    GBytes* bytes = g_bytes_new_take(contents, length);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length),
                                     media_type(path));
    g_object_unref(stream);
}

// The page's invoke: one message with reply, the answer "1" + JSON (resolve) or "0" + JSON
// (reject), as Halvoren's bridge answers.
constexpr const char* page_bridge = R"js(
window.__HALVOREN__ = Object.freeze({
  invoke(cmd, args) {
    return window.webkit.messageHandlers.bare.postMessage(JSON.stringify({ cmd, args }))
      .then((answer) => {
        const value = JSON.parse(answer.slice(1));
        if (answer[0] === "1") return value;
        throw value;
      });
  },
});
)js";

// Echoes the message back; the store plugin's calls are refused as Halvoren refuses them,
// so that both pages take the same road to the sign-in screen.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
    gchar* text = jsc_value_to_string(value);
    std::string answer = std::strncmp(text, "{\"cmd\":\"plugin:", 15) == 0
                             ? std::string("0\"not allowed\"")
                             : std::string("1") + text;
    g_free(text);
    JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    return TRUE;
}

// The same report at the same moment as Halvoren's automation builds give: the page's load
// has finished (its module script has run and rendered).
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) {
        const char* uri = webkit_web_view_get_uri(view);
        std::printf("page loaded: %s\n", uri != nullptr ? uri : "");
        std::fflush(stdout);
    }
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
    return the_view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Halvoren");
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    bool automation = false;
    bool show = false;
    for (int i = 1; i < argc; ++i) {
        automation = automation || std::strcmp(argv[i], "--automation") == 0;
        show = show || std::strcmp(argv[i], "--show") == 0;
    }
    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, scheme, serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received", G_CALLBACK(on_message),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare",
                                                                           nullptr);
    WebKitUserScript* script =
        webkit_user_script_new(page_bridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    the_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content,
                                            "is-controlled-by-automation", automation, nullptr));
    g_signal_connect(the_view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 640);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(the_view));
    gtk_widget_show(GTK_WIDGET(the_view));
    // Hidden unless asked, as Halvoren's window starts: the page loads and renders while
    // nobody sees it.
    if (show) {
        gtk_widget_show(window);
    }
    webkit_web_view_load_uri(the_view, "bare://localhost/index.html");
    gtk_main();
    return 0;
}

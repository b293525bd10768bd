#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "build_config.h"
#include "platform/os/random.h"
#include "platform/webshell/access.h"
#include "platform/webshell/app_gtk.h"
#include "platform/webshell/bridge_message.h"
#include "platform/webshell/callback_guard_glib.h"
#include "platform/webshell/page_scripts_gtk.h"
#include "platform/webshell/prompt_dialog_gtk.h"

namespace halvoren::platform::webshell {

namespace os = platform::os;

namespace {

constexpr const char* local_pages[] = {"halvoren://localhost/*", nullptr};

std::string random_key() {
    // The key is what keeps other pages off the bridge: without randomness there is none
    // to be had, so it waits for some.
    std::optional<std::string> key;
    while (!(key = os::random_hex(32))) {
    }
    return std::move(*key);
}

void add_top_frame_script(WebKitUserContentManager* content, std::string_view source) {
    const std::string text(source);
    WebKitUserScript* script =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, local_pages, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

GdkPixbuf* pixbuf_of(const RgbaImage& image) {
    const std::size_t expected = std::size_t{image.width} * image.height * 4;
    if (image.width == 0 || image.height == 0 || image.rgba.size() != expected) {
        return nullptr;
    }
    // The pixels are compiled into the program and live as long as it does.
    GBytes* pixels = g_bytes_new_static(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(pixels);
    return pixbuf;
}

// A web process that ends this soon after the one before is given a pause before the next.
constexpr gint64 quick_termination_us = 10 * G_USEC_PER_SEC;
constexpr guint reload_pause_s = 5;

const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "was ended by the program";
    }
    return "ended";
}

// Whether the view may go where the decision asks; TRUE once the decision is taken here.
gboolean decide_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        // Links, scripts, forms and redirects alike: the window shows the program's own page
        // and nothing else, since a page elsewhere would stay there with no way back.
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request =
            action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
        const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
        if (uri == nullptr || !may_navigate_to(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

}  // namespace

// One answer to one script message; the reply goes back to the page once.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    bool answered = false;

    void answer(bool resolved, std::string_view json_text) {
        answered = true;
        const std::string text = encode_answer(resolved, json_text);
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

WebWindow::WebWindow(GtkApp& app, const WindowSettings& settings, WebKitWebContext* context,
                     bool automation)
    : app_(app), label_(settings.label) {
    content_ = webkit_user_content_manager_new();
    g_signal_connect(content_, "script-message-with-reply-received", G_CALLBACK(on_message), this);
    const std::string channel(bridge_channel);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content_, channel.c_str(), nullptr);
    // The view never goes back or forward to another page, so it keeps none in memory. The
    // page has no video or WebGL, and its transitions are cheap to draw on the CPU, while
    // accelerated compositing doubles what the window holds, shown and hidden alike.
    WebKitSettings* view_settings = WEBKIT_SETTINGS(g_object_new(
        WEBKIT_TYPE_SETTINGS, "enable-page-cache", FALSE, "hardware-acceleration-policy",
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr));
    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_, "settings",
        view_settings, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(view_settings);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_close), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    GtkWindow* window = GTK_WINDOW(window_);
    const std::string title(settings.title);
    gtk_window_set_title(window, title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(settings.inner_size.width),
                                static_cast<int>(settings.inner_size.height));
    GdkGeometry limits{};
    limits.min_width = static_cast<int>(settings.min_inner_size.width);
    limits.min_height = static_cast<int>(settings.min_inner_size.height);
    auto hints = GDK_HINT_MIN_SIZE;
    if (settings.max_inner_size) {
        limits.max_width = static_cast<int>(settings.max_inner_size->width);
        limits.max_height = static_cast<int>(settings.max_inner_size->height);
        hints = static_cast<GdkWindowHints>(hints | GDK_HINT_MAX_SIZE);
    }
    gtk_window_set_geometry_hints(window, nullptr, &limits, hints);
    gtk_window_set_resizable(window, settings.resizable ? TRUE : FALSE);
    gtk_window_set_deletable(window, settings.closable ? TRUE : FALSE);
    gtk_window_set_decorated(window, settings.decorations ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_focus_on_map(window, settings.focus ? TRUE : FALSE);
    GList* icons = nullptr;
    for (const RgbaImage& image : settings.icons) {
        if (GdkPixbuf* icon = pixbuf_of(image)) {
            icons = g_list_append(icons, icon);
        }
    }
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The shell takes files dropped onto the window itself, and nothing acts on them: left
    // to WebKit, a dropped file would replace the page with the file, bridge and all.
    gtk_drag_dest_unset(GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    after_paint_ =
        std::make_unique<AfterPaint>(window_, [this](CommandCall& call) { app_.dispatch(call); });
    if (settings.visible) {
        gtk_widget_show(window_);
    }
}

WebWindow::~WebWindow() {
    close_prompt();
    if (reload_source_ != 0) {
        g_source_remove(reload_source_);
    }
    if (window_ != nullptr) {
        g_signal_handlers_disconnect_by_data(window_, this);
        g_signal_handlers_disconnect_by_data(view_, this);
        gtk_widget_destroy(window_);
    }
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
}

Status WebWindow::show() {
    gtk_widget_show(window_);
    return {};
}

Status WebWindow::hide() {
    gtk_widget_hide(window_);
    return {};
}

Status WebWindow::set_focus() {
    gtk_window_present(GTK_WINDOW(window_));
    return {};
}

void WebWindow::load(std::string_view url) {
    page_ = std::string(local_scheme) + "://" + std::string(local_host) + "/";
    page_.append(url.starts_with('/') ? url.substr(1) : url);
    webkit_web_view_load_uri(view_, page_.c_str());
}

void WebWindow::prepare_next_key() {
    next_key_ = random_key();
    webkit_user_content_manager_remove_all_scripts(content_);
    add_top_frame_script(content_, bridge_script(next_key_));
    if (app_.has_plugin(Plugin::Opener)) {
        add_top_frame_script(content_, opener_script());
    }
    if (app_.has_plugin(Plugin::Notification)) {
        add_top_frame_script(content_, notification_script());
    }
}

gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self) {
    std::shared_ptr<PendingReply> pending;
    const bool done = run_guarded("bridge message", [&] {
        pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
        static_cast<WebWindow*>(self)->handle_message(value, pending);
    });
    // The page's promise settles on every path, a failure inside the shell included.
    if (!done && pending != nullptr && !pending->answered) {
        run_guarded("bridge message",
                    [&] { pending->answer(false, json::dump("internal error")); });
    }
    return TRUE;
}

void WebWindow::handle_message(JSCValue* value, const std::shared_ptr<PendingReply>& pending) {
    if (!jsc_value_is_string(value)) {
        pending->answer(false, json::dump("invalid message"));
        return;
    }
    gchar* text = jsc_value_to_string(value);
    auto message = decode_message(text);
    g_free(text);
    if (!message) {
        pending->answer(false, json::dump("invalid message: " + message.error()));
        return;
    }
    const char* uri = webkit_web_view_get_uri(view_);
    const bool key_matches = !key_.empty() && same_key(message->key, key_);
    if (decide_access(message->command, uri != nullptr ? uri : "", key_matches) == Access::Denied) {
        pending->answer(false, json::dump(not_allowed_text(message->command)));
        return;
    }
    CommandCall call(std::move(message->command), std::move(message->payload), app_,
                     [pending](bool resolved, const std::string& json_text) {
                         pending->answer(resolved, json_text);
                     });
    if (after_paint_ != nullptr) {
        after_paint_->submit(std::move(call));
    }
}

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    run_guarded("load-changed", [&] { static_cast<WebWindow*>(self)->load_changed(view, event); });
}

void WebWindow::load_changed(WebKitWebView* view, WebKitLoadEvent event) {
    WebWindow* window = this;
    if (event == WEBKIT_LOAD_STARTED) {
        // The scripts must carry the next document's key before WebKit asks for it, but the
        // page on show keeps its own key until a new document replaces it: a load that ends
        // without one (a 204, a download, a stop) leaves that page working.
        window->prepare_next_key();
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        if (uri == nullptr || !is_local_origin(uri)) {
            // A document of another origin got in (about:srcdoc, which frames may load, from
            // the main frame, say): it has no bridge and the window no way back, so the page
            // comes back as after a crash of its process.
            window->key_.clear();
            window->reload_soon(0);
            return;
        }
        // From here on only the new document can post, and the one before it never again.
        window->key_ = window->next_key_;
    } else if (event == WEBKIT_LOAD_FINISHED && build_config::automation) {
        // Lets tests that drive the program from outside see that the page has loaded.
        const char* uri = webkit_web_view_get_uri(view);
        std::printf("page loaded: %s\n", uri != nullptr ? uri : "");
        std::fflush(stdout);
    }
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept {
    // The program has one window: nothing the page does opens another.
    return nullptr;
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
    gboolean handled = FALSE;
    // When the decision itself fails, nothing is let through.
    if (!run_guarded("decide-policy", [&] { handled = decide_navigation(decision, type); })) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return handled;
}

void WebWindow::on_close(WebKitWebView*, gpointer self) noexcept {
    // Only an automation session may close the program's own page; it ends like a close of
    // the window.
    gtk_widget_destroy(static_cast<WebWindow*>(self)->window_);
}

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self) {
    run_guarded("web-process-terminated",
                [&] { static_cast<WebWindow*>(self)->web_process_terminated(reason); });
}

void WebWindow::web_process_terminated(WebKitWebProcessTerminationReason reason) {
    WebWindow* window = this;
    std::fprintf(stderr, "the page's web process %s; loading the page again\n",
                 termination_text(reason));
    std::fflush(stderr);
    // The dead page's key dies with it, and nobody waits for its prompt's answer; the page
    // comes back as it does at start.
    window->key_.clear();
    window->close_prompt();
    const gint64 now = g_get_monotonic_time();
    const bool again_soon =
        window->last_termination_ != 0 && now - window->last_termination_ < quick_termination_us;
    window->last_termination_ = now;
    if (window->reload_source_ != 0) {
        return;
    }
    if (!again_soon) {
        window->reload();
        return;
    }
    // A process that dies again at once (memory pressure, say) is not restarted in a loop.
    window->reload_soon(reload_pause_s * 1000);
}

void WebWindow::reload_soon(guint delay_ms) {
    // Not from inside WebKit's own signal, and once however often it is asked for.
    if (reload_source_ != 0) {
        return;
    }
    reload_source_ = g_timeout_add(
        delay_ms,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<WebWindow*>(data);
            w->reload_source_ = 0;
            w->reload();
            return G_SOURCE_REMOVE;
        },
        this);
}

void WebWindow::reload() {
    if (!page_.empty()) {
        webkit_web_view_load_uri(view_, page_.c_str());
    }
}

gboolean WebWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
    // Alerts and confirmations keep WebKit's own dialogs; the page asks only for a path.
    auto* window = static_cast<WebWindow*>(self);
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_PROMPT ||
        window->prompt_ != nullptr) {
        return FALSE;
    }
    // A dialog that cannot be made leaves the prompt to WebKit's own.
    return run_guarded(
               "script-dialog",
               [&] {
                   window->prompt_ = PromptDialog::open(GTK_WINDOW(window->window_), dialog);
                   window->prompt_->on_gone(
                       [](gpointer w) { static_cast<WebWindow*>(w)->prompt_ = nullptr; }, window);
               })
               ? TRUE
               : FALSE;
}

void WebWindow::close_prompt() {
    if (prompt_ != nullptr) {
        PromptDialog* prompt = prompt_;
        prompt_ = nullptr;
        prompt->on_gone(nullptr, nullptr);
        prompt->cancel();
    }
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    window->close_prompt();
    window->after_paint_.reset();
    g_signal_handlers_disconnect_by_data(window->view_, window);
    window->window_ = nullptr;
    run_guarded("destroy", [&] { window->app_.window_destroyed(*window); });  // deletes the window
}

}  // namespace halvoren::platform::webshell

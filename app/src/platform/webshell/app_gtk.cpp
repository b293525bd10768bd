#include "platform/webshell/app_gtk.h"

#include "platform/webshell/callback_guard_glib.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

#include "build_config.h"
#include "platform/os/end_process.h"
#include "platform/webshell/access.h"
#include "platform/webshell/callback_guard_glib.h"
#include "platform/webshell/web_process_births_gtk.h"

namespace halvoren::platform::webshell {

namespace os = platform::os;

namespace {

constexpr int setup_failure_exit_code = 101;

// Whether the program was started with this argument; only builds made to be driven from
// outside take arguments at all.
bool started_with(std::string_view argument) {
    if (!build_config::automation) {
        return false;
    }
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    std::size_t start = line.find('\0');  // skip the program's own name
    while (start != std::string::npos && start + 1 < line.size()) {
        const std::size_t end = line.find('\0', start + 1);
        if (line.substr(start + 1, end - start - 1) == argument) {
            return true;
        }
        start = end;
    }
    return false;
}

// WebDriver starts the browser it drives with this argument.
bool started_for_automation() {
    return started_with("--automation");
}

// The window draws its page without accelerated compositing. The end-to-end suite and the
// memory benchmark start a second copy with this argument, drawing the page as WebKit does
// by default, and hold every screen and every figure against it.
bool started_composited() {
    return started_with("--accelerated-compositing");
}

// Screen readers name the application by the root of its accessible tree, which GTK names
// after the program name: the identifier, kept there for WM_CLASS. The root says the product
// name instead. The root's class serves that one object alone.
const char* accessible_application_name(AtkObject*) {
    return g_get_application_name();
}

void name_accessible_application() {
    if (AtkObject* root = atk_get_root()) {
        ATK_OBJECT_GET_CLASS(root)->get_name = accessible_application_name;
    }
}

}  // namespace

Builder& Builder::plugin(Plugin plugin) {
    plugins_.push_back(plugin);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

std::expected<void, std::string> Builder::run(Settings settings) {
    const std::string program(settings.identity.identifier);
    g_set_prgname(program.c_str());
    const std::string name(settings.identity.product_name);
    g_set_application_name(name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return std::unexpected(std::string("failed to initialize GTK: cannot open display ") +
                               (display != nullptr ? display : "(none)"));
    }
    // Both halves of WM_CLASS carry the identifier, which the launcher names as
    // StartupWMClass so that docks tie the window to it. GTK sets a capitalised class while
    // it starts, so this comes after.
    gdk_set_program_class(program.c_str());
    restart_when_a_web_process_dies_at_birth();
    name_accessible_application();
    // The application lives until the process ends, which run() brings about itself.
    auto* app = new GtkApp(std::move(settings), std::move(plugins_), std::move(setup_),
                           std::move(handler_), started_for_automation());
    app->run();
}

GtkApp::GtkApp(Settings settings, std::vector<Plugin> plugins, SetupHook setup,
               CommandHandler handler, bool automation)
    : settings_(std::move(settings)),
      plugins_(std::move(plugins)),
      setup_(std::move(setup)),
      handler_(std::move(handler)),
      automation_(automation) {
    context_ = webkit_web_context_new();
    // The page comes from memory and never browses: no cache of other pages pays its way.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_local_origin(context_, settings_.assets);
    if (automation_) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
}

void GtkApp::run() {
    g_idle_add_full(G_PRIORITY_HIGH, first_turn, this, nullptr);
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
    clean_up();
    os::end_process(exit_code_);
}

gboolean GtkApp::first_turn(gpointer self) {
    // Nothing may unwind into the loop: a start-up that throws ends as a failed setup does.
    auto* app = static_cast<GtkApp*>(self);
    try {
        app->start();
    } catch (const std::exception& e) {
        app->fail_setup(e.what());
    } catch (...) {
        app->fail_setup("unknown exception");
    }
    return G_SOURCE_REMOVE;
}

void GtkApp::start() {
    for (const WindowSettings& window : settings_.windows) {
        if (!window.create_at_startup) {
            continue;
        }
        windows_.push_back(std::make_unique<WebWindow>(*this, window, context_, automation_));
        if (started_composited()) {
            webkit_settings_set_hardware_acceleration_policy(
                webkit_web_view_get_settings(windows_.back()->view()),
                WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
        }
        windows_.back()->load(window.url);
    }
    if (setup_) {
        if (auto ran = setup_(*this); !ran) {
            fail_setup("error encountered during setup hook: " + ran.error());
        }
    }
}

void GtkApp::fail_setup(const std::string& error) {
    std::fprintf(stderr, "Failed to setup app: %s\n", error.c_str());
    trays_.clear();
    os::end_process(setup_failure_exit_code);
}

Window* GtkApp::get_window(std::string_view label) {
    const auto it = std::find_if(windows_.begin(), windows_.end(),
                                 [&](const auto& window) { return window->label() == label; });
    return it == windows_.end() ? nullptr : it->get();
}

TrayIcon* GtkApp::tray_by_id(std::string_view id) {
    const auto it = std::find_if(trays_.begin(), trays_.end(),
                                 [&](const auto& tray) { return tray->id() == id; });
    return it == trays_.end() ? nullptr : it->get();
}

Status GtkApp::create_tray(TrayDescription description) {
    auto tray = SniTray::create(*this, std::move(description));
    if (!tray) {
        return std::unexpected(tray.error());
    }
    trays_.push_back(std::move(*tray));
    return {};
}

void GtkApp::exit(int code) {
    if (loop_running_) {
        exit_code_ = code;
        gtk_main_quit();
        return;
    }
    std::fprintf(stderr, "failed to exit: the event loop is not running\n");
    clean_up();
    os::end_process(code);
}

bool GtkApp::has_plugin(Plugin plugin) const {
    return std::find(plugins_.begin(), plugins_.end(), plugin) != plugins_.end();
}

void GtkApp::dispatch(CommandCall& call) {
    const bool handled = handler_ && handler_(call);
    if (!handled) {
        call.reject(not_found_text(call.name()));
    }
}

void GtkApp::window_destroyed(WebWindow& window) {
    std::erase_if(windows_, [&](const auto& w) { return w.get() == &window; });
    if (windows_.empty() && loop_running_) {
        gtk_main_quit();
    }
}

void GtkApp::clean_up() {
    // Dropping the trays takes them off the bus; hidden windows go with the process.
    trays_.clear();
    for (const auto& window : windows_) {
        gtk_widget_hide(window->widget());
    }
}

void GtkApp::on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                   gpointer self) {
    run_guarded("automation-started",
                [&] { static_cast<GtkApp*>(self)->automation_started(context, session); });
}

void GtkApp::automation_started(WebKitWebContext*, WebKitAutomationSession* session) {
    GtkApp* app = this;
    WebKitApplicationInfo* info = webkit_application_info_new();
    const std::string name(app->settings_.identity.product_name);
    webkit_application_info_set_name(info, name.c_str());
    unsigned version[3] = {0, 0, 0};
    std::sscanf(std::string(app->settings_.identity.version).c_str(), "%u.%u.%u", &version[0],
                &version[1], &version[2]);
    webkit_application_info_set_version(info, static_cast<guint64>(version[0]),
                                        static_cast<guint64>(version[1]),
                                        static_cast<guint64>(version[2]));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), this);
}

WebKitWebView* GtkApp::on_automation_create_web_view(WebKitAutomationSession*,
                                                     gpointer self) noexcept {
    // The session drives the program's own main window.
    auto* app = static_cast<GtkApp*>(self);
    if (app->windows_.empty()) {
        return nullptr;
    }
    return app->windows_.front()->view();
}

}  // namespace halvoren::platform::webshell

// The shell on GTK 3 and WebKitGTK: the running application and its windows.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/webshell/after_paint_gtk.h"
#include "platform/webshell/shell.h"
#include "platform/webshell/sni_tray_linux.h"

namespace halvoren::platform::webshell {

class GtkApp;
class PromptDialog;
struct PendingReply;

// One top-level window with its web view, showing the local origin.
class WebWindow final : public Window {
  public:
    WebWindow(GtkApp& app, const WindowSettings& settings, WebKitWebContext* context,
              bool automation);
    ~WebWindow() override;
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    std::string_view label() const override { return label_; }
    Status show() override;
    Status hide() override;
    Status set_focus() override;

    void load(std::string_view url);
    WebKitWebView* view() const { return view_; }
    GtkWidget* widget() const { return window_; }

  private:
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action,
                                gpointer self) noexcept;
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_close(WebKitWebView* view, gpointer self) noexcept;
    static void on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog,
                                     gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);

    // A new key for the document that is about to load, and the page scripts that carry it.
    void prepare_next_key();
    void reload();
    // Loads the page again after delay_ms, unless a reload is already due.
    void reload_soon(guint delay_ms);
    // Answers an open prompt as Cancel would and closes it.
    void close_prompt();
    void handle_message(JSCValue* value, const std::shared_ptr<PendingReply>& pending);
    void load_changed(WebKitWebView* view, WebKitLoadEvent event);
    void web_process_terminated(WebKitWebProcessTerminationReason reason);

    GtkApp& app_;
    std::string label_;
    std::string page_;      // the address of the window's page, as first loaded
    std::string key_;       // the key of the document on show; empty while there is none
    std::string next_key_;  // the key the page scripts hand the next document
    gint64 last_termination_ = 0;
    guint reload_source_ = 0;
    PromptDialog* prompt_ = nullptr;           // the page's open prompt, which owns itself
    std::unique_ptr<AfterPaint> after_paint_;  // the page's calls, until the window has drawn
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
};

class GtkApp final : public AppHandle {
  public:
    GtkApp(Settings settings, std::vector<Plugin> plugins, SetupHook setup, CommandHandler handler,
           bool automation);
    GtkApp(const GtkApp&) = delete;
    GtkApp& operator=(const GtkApp&) = delete;

    Window* get_window(std::string_view label) override;
    TrayIcon* tray_by_id(std::string_view id) override;
    Status create_tray(TrayDescription description) override;
    void exit(int code) override;

    // Runs the event loop; the process ends with it.
    [[noreturn]] void run();

    const Settings& settings() const { return settings_; }
    bool has_plugin(Plugin plugin) const;
    // Hands one permitted call to the program's handler; answers "not found" for it.
    void dispatch(CommandCall& call);
    // A window was destroyed: forget it, and end the loop when it was the last.
    void window_destroyed(WebWindow& window);

  private:
    static gboolean first_turn(gpointer self);
    static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                      gpointer self);
    void automation_started(WebKitWebContext* context, WebKitAutomationSession* session);
    static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession* session,
                                                        gpointer self) noexcept;

    void start();
    void clean_up();
    [[noreturn]] void fail_setup(const std::string& error);

    Settings settings_;
    std::vector<Plugin> plugins_;
    SetupHook setup_;
    CommandHandler handler_;
    bool automation_;
    WebKitWebContext* context_ = nullptr;
    std::vector<std::unique_ptr<WebWindow>> windows_;
    std::vector<std::unique_ptr<SniTray>> trays_;
    bool loop_running_ = false;
    int exit_code_ = 0;
};

// The local origin: registers the URI scheme that serves the asset table.
void register_local_origin(WebKitWebContext* context, const AssetTable& assets);

}  // namespace halvoren::platform::webshell

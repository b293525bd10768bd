/*
 * Runs the page's window and tray commands: each looks up the window or tray icon by the shared
 * label main and turns a failed shell call into an error text with a prefix.
 */
#include "shell/window_commands.h"

#include "shell/labels.h"

namespace halvoren::shell {

namespace webshell = platform::webshell;

CommandStatus show_window(webshell::AppHandle& app) {
    webshell::Window* window = app.get_window(main_label);
    // A missing window counts as success, so the command then does nothing instead of failing.
    if (window == nullptr) {
        return {};
    }
    if (auto shown = window->show(); !shown) {
        return std::unexpected("Failed to show window: " + shown.error());
    }
    // Focus is asked for only once showing has succeeded, unlike show_main_window of the tray,
    // which asks for it anyway.
    if (auto focused = window->set_focus(); !focused) {
        return std::unexpected("Failed to focus window: " + focused.error());
    }
    return {};
}

CommandStatus hide_window(webshell::AppHandle& app) {
    webshell::Window* window = app.get_window(main_label);
    if (window == nullptr) {
        return {};
    }
    if (auto hidden = window->hide(); !hidden) {
        return std::unexpected("Failed to hide window: " + hidden.error());
    }
    return {};
}

CommandStatus update_tray_status(webshell::AppHandle& app, bool is_protected) {
    webshell::TrayIcon* tray = app.tray_by_id(main_label);
    if (tray == nullptr) {
        return {};
    }
    // true picks the Protected tooltip and false picks the At Risk one.
    const std::string_view tooltip = is_protected ? protected_tooltip : at_risk_tooltip;
    if (auto set = tray->set_tooltip(tooltip); !set) {
        return std::unexpected("Failed to update tray tooltip: " + set.error());
    }
    return {};
}

}  // namespace halvoren::shell

#include "shell/tray.h"

#include <utility>
#include <vector>

#include "platform/os/environment.h"
#include "shell/icons.h"
#include "shell/labels.h"
#include "shell/tray_icon_theme.h"

namespace halvoren::shell {

namespace webshell = platform::webshell;

namespace {

webshell::MenuEntry item(const char* id, const char* label) {
    return {webshell::MenuEntry::Kind::Item, id, label, true, false};
}

webshell::MenuEntry check_item(const char* id, const char* label, bool checked) {
    return {webshell::MenuEntry::Kind::CheckItem, id, label, true, checked};
}

webshell::MenuEntry separator() {
    return {webshell::MenuEntry::Kind::Separator, "", "", true, false};
}

}  // namespace

webshell::Status build_tray(webshell::AppHandle& app) {
    // The entries are plain data until the shell makes the icon, so a failure leaves
    // nothing behind but the shell's own error.
    std::vector<webshell::MenuEntry> menu{
        item("open", "Open Halvoren"),
        separator(),
        check_item("vpn", "Enable VPN", false),
        check_item("protect", "Enable Protection", true),
        separator(),
        item("quit", "Quit"),
    };
    webshell::TrayDescription tray;
    tray.id = main_label;
    tray.tooltip = protected_tooltip;
    tray.menu = std::move(menu);
    tray.image = icons::tray_image();
    tray.icon_name = tray_icon_name;
    tray.icon_theme_path = tray_icon_theme_folder(platform::os::executable_folder());
    tray.menu_on_left_click = false;
    tray.on_menu_event = tray_menu_selected;
    tray.on_tray_event = tray_icon_clicked;
    // Without a host the icon shows nowhere, and the hidden window could never be opened.
    tray.on_no_host = show_main_window;
    return app.create_tray(std::move(tray));
}

void tray_icon_clicked(webshell::TrayIcon& tray, const webshell::TrayEvent& event) {
    if (event.kind == webshell::TrayEvent::Kind::Click &&
        event.button == webshell::MouseButton::Left && event.state == webshell::ButtonState::Up) {
        show_main_window(tray.app());
    }
}

void tray_menu_selected(webshell::AppHandle& app, const webshell::MenuEvent& event) {
    if (event.id == "open") {
        show_main_window(app);
    } else if (event.id == "quit") {
        app.exit(0);
    }
}

void show_main_window(webshell::AppHandle& app) {
    webshell::Window* window = app.get_window(main_label);
    if (window == nullptr) {
        return;
    }
    // Neither failure is reported, and the focus is asked for even when showing failed.
    (void)window->show();
    (void)window->set_focus();
}

}  // namespace halvoren::shell

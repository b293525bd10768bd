// The tray icon `main` with its menu, and its two handlers.
#pragma once

#include "platform/webshell/app_handle.h"

namespace halvoren::shell {

// Creates the six menu entries, the menu and the tray icon `main`.
platform::webshell::Status build_tray(platform::webshell::AppHandle& app);

void tray_icon_clicked(platform::webshell::TrayIcon& tray,
                       const platform::webshell::TrayEvent& event);
void tray_menu_selected(platform::webshell::AppHandle& app,
                        const platform::webshell::MenuEvent& event);

// Shows and focuses the window `main`; reports nothing.
void show_main_window(platform::webshell::AppHandle& app);

}  // namespace halvoren::shell

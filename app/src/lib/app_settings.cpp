/*
 * Builds the shell settings from fixed values: one window, main, created at start-up but not
 * visible, 960 by 640 with an 800 by 560 minimum and no maximum, carrying seven icon sizes from 16
 * to 256. build_app_settings joins that window with the identity, the tray image, the empty access
 * lists and the caller's asset table.
 */
#include "lib/app_settings.h"

#include "shell/icons.h"
#include "shell/labels.h"

namespace halvoren::lib {

platform::webshell::WindowSettings main_window_settings() {
    return {
        .label = shell::main_label,
        .url = "index.html",
        .title = "Halvoren",
        .inner_size = {960, 640},
        .min_inner_size = {800, 560},
        .max_inner_size = std::nullopt,
        .create_at_startup = true,
        .visible = false,
        .resizable = true,
        .maximizable = true,
        .minimizable = true,
        .closable = true,
        .decorations = true,
        .shadow = true,
        .skip_taskbar = false,
        .focus = true,
        .icons = {icons::window_icon_16(), icons::window_icon_24(), icons::window_icon_32(),
                  icons::window_icon_48(), icons::window_icon_64(), icons::window_icon_128(),
                  icons::window_icon_256()},
    };
}

platform::webshell::Settings build_app_settings(const platform::webshell::AssetTable& assets) {
    return {
        .identity = identity,
        .windows = {main_window_settings()},
        .tray_image = icons::tray_image(),
        .access = access_lists,
        .assets = assets,
    };
}

}  // namespace halvoren::lib

// The program's icons as raw RGBA pixels, baked from app/icons when the program is built.
#pragma once

#include "platform/webshell/app_handle.h"

namespace halvoren::icons {

// 22 x 22: the white shield of the tray.
platform::webshell::RgbaImage tray_image();
// The window icon: the program icon at each of its sizes, the pixels of icons/{n}x{n}.png.
// The 16-pixel image is the window icon of the settings.
platform::webshell::RgbaImage window_icon_16();
platform::webshell::RgbaImage window_icon_24();
platform::webshell::RgbaImage window_icon_32();
platform::webshell::RgbaImage window_icon_48();
platform::webshell::RgbaImage window_icon_64();
platform::webshell::RgbaImage window_icon_128();
platform::webshell::RgbaImage window_icon_256();

}  // namespace halvoren::icons

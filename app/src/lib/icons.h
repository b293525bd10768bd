// The program's icons as raw RGBA pixels, baked from app/icons when the program is built.
#pragma once

#include "platform/webshell/app_handle.h"

namespace halvoren::icons {

// 22 x 22: the white shield of the tray.
platform::webshell::RgbaImage tray_image();
// 16 x 16: the window icon, the pixels of icons/16x16.png.
platform::webshell::RgbaImage window_icon();

}  // namespace halvoren::icons

// Where hosts that draw theme icons find the tray image by name.
#pragma once

#include <optional>
#include <string>

namespace halvoren::shell {

// The tray image's name in the hicolor theme.
inline constexpr const char* tray_icon_name = "com.halvoren.app-tray";

// The folder in icon-theme layout that holds the tray image under tray_icon_name: the one
// beside the program in the build folder, or the install's icon folder reached from the
// program's folder. Empty when neither holds it.
std::string tray_icon_theme_folder(const std::optional<std::string>& program_folder);

}  // namespace halvoren::shell

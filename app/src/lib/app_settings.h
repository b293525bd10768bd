// The compiled application settings: identity, the window `main`, icons, access lists
// and the embedded front-end.
#pragma once

#include <string_view>

#include "platform/webshell/shell.h"

namespace halvoren::lib {

inline constexpr platform::webshell::Identity identity{
    .product_name = "Halvoren",
    .version = "0.1.0",
    .identifier = "com.halvoren.app",
};

platform::webshell::WindowSettings main_window_settings();

// The page holds no permission: every list is empty, and the program's own commands have
// no access list.
inline constexpr platform::webshell::AccessLists access_lists{};

// Puts the settings together with the given asset table.
platform::webshell::Settings build_app_settings(const platform::webshell::AssetTable& assets);

}  // namespace halvoren::lib

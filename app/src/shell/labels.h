// The names and texts that the window, the tray icon and their commands share.
#pragma once

#include <string_view>

namespace halvoren::shell {

// The label of the main window and the id of the tray icon.
inline constexpr std::string_view main_label = "main";

inline constexpr std::string_view protected_tooltip = "Halvoren \u2014 Protected";
inline constexpr std::string_view at_risk_tooltip = "Halvoren \u2014 At Risk";

}  // namespace halvoren::shell

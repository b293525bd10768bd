// The window and tray commands of the page: each replies null or an error text.
#pragma once

#include <expected>
#include <string>

#include "platform/webshell/app_handle.h"

namespace halvoren::shell {

using CommandStatus = std::expected<void, std::string>;

CommandStatus show_window(platform::webshell::AppHandle& app);
CommandStatus hide_window(platform::webshell::AppHandle& app);
CommandStatus update_tray_status(platform::webshell::AppHandle& app, bool is_protected);

}  // namespace halvoren::shell

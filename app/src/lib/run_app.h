// Start-up: assembling the application on the window shell and running it.
#pragma once

#include "platform/webshell/app_handle.h"

namespace halvoren::lib {

// Assembles the application and runs it until the process ends.
void run_app();

// The start-up hook: creates the tray icon.
platform::webshell::Status setup_hook(platform::webshell::AppHandle& app);

}  // namespace halvoren::lib

// Creating folders.
#pragma once

#include <sys/types.h>
#include <expected>
#include <string>

namespace halvoren::platform::os {

// Creates path and every missing parent with mode (less the umask); a folder that exists
// already, or a symbolic link to one, is no failure. The error is error_text(errno).
std::expected<void, std::string> create_folders(const std::string& path, mode_t mode = 0700);

}  // namespace halvoren::platform::os

// Creating folders.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/os/permissions.h"

namespace halvoren::platform::os {

// Creates path and every missing parent with mode (less the umask); a folder that exists
// already, or a symbolic link to one, is no failure. The error is error_text(errno).
std::expected<void, std::string> create_folders(const std::string& path, Permissions mode = 0700);

// Creates the folders names[0], names[0]/names[1], … below base (base and its missing
// parents first, as create_folders does; an empty base is the working folder), each with
// mode, and accepts each of them, new or found, only when it is the user's own: a folder
// and not a symbolic link, owned by the effective user, and writable neither by its group
// nor by others. Each level is opened without following a link and judged on that
// descriptor, and the next one is made inside it, so what is checked is what is used.
// The error is error_text(errno): ELOOP for a link, ENOTDIR for no folder, EACCES for
// another owner or a folder that others may write to.
std::expected<void, std::string> create_own_folders(const std::string& base,
                                                    const std::vector<std::string>& names,
                                                    Permissions mode = 0700);

}  // namespace halvoren::platform::os

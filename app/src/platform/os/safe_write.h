// Replacing a file that holds a secret, so that no one else can read it, a planted
// symbolic link is never followed, and no reader ever sees it half-written.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/os/permissions.h"

namespace halvoren::platform::os {

// Writes content to a new file with a random name beside path (created with
// O_CREAT|O_EXCL|O_NOFOLLOW and mode), flushes it to disk, then renames it over path.
// A symbolic link at path is replaced, not followed. On failure path is left as it was and
// the new file is removed. The error is error_text(errno).
std::expected<void, std::string> replace_file(const std::string& path, std::string_view content,
                                              Permissions mode = 0600);

}  // namespace halvoren::platform::os

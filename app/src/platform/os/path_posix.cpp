/*
 * Sends the generic path functions to the POSIX rules and splits a path at its last slash.
 */
#include "platform/os/path.h"

namespace halvoren::platform::os {

std::string join(std::string_view folder, std::string_view name) {
    return join_posix(folder, name);
}

std::optional<std::string_view> last_name(std::string_view path) {
    return posix_last_name(path);
}

// Only the last slash counts and trailing ones are kept: "/etc" gives "/", "a/b" gives "a", and
// "a/b/" gives "a/b".
std::string parent_folder(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return std::string(path.substr(0, slash));
}

std::string_view file_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace halvoren::platform::os

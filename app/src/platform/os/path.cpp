#include "platform/os/path.h"

#include <cctype>

namespace halvoren::platform::os {

namespace {

bool is_bare_drive(std::string_view folder) {
    return folder.size() == 2 && folder[1] == ':' &&
           std::isalpha(static_cast<unsigned char>(folder[0])) != 0;
}

}  // namespace

std::string join_windows(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/' &&
        !is_bare_drive(folder)) {
        out += '\\';
    }
    out += name;
    return out;
}

std::string join_posix(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!folder.empty() && folder.back() != '/') {
        out += '/';
    }
    out += name;
    return out;
}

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

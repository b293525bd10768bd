#include "platform/os/folders.h"

#include <sys/stat.h>
#include <cerrno>

#include "platform/os/error.h"

namespace halvoren::platform::os {

namespace {

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir for one level; EEXIST counts only when a folder is there.
int make_one(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0) {
        return 0;
    }
    const int err = errno;
    if (err == EEXIST && is_folder(path)) {
        return 0;
    }
    return err;
}

}  // namespace

std::expected<void, std::string> create_folders(const std::string& path, mode_t mode) {
    if (path.empty()) {
        return {};
    }
    // Try the folder itself first, and its parent only when that is missing, so that the
    // error told is the one of the deepest level (a file in the way: "Not a directory").
    int err = make_one(path, mode);
    if (err == ENOENT) {
        std::string parent = path;
        while (!parent.empty() && parent.back() == '/') {
            parent.pop_back();
        }
        const auto slash = parent.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            if (auto made = create_folders(parent.substr(0, slash), mode); !made) {
                return made;
            }
            err = make_one(path, mode);
        }
    }
    if (err != 0) {
        return std::unexpected(error_text(err));
    }
    return {};
}

}  // namespace halvoren::platform::os

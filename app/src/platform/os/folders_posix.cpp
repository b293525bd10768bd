#include "platform/os/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/os/descriptor_posix.h"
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

int open_path(int at, const char* name, int flags) {
    int fd;
    do {
        fd = ::openat(at, name, O_PATH | O_CLOEXEC | flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// 0 when fd is a folder of the effective user that no one else may write to.
int own_folder_error(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return errno;
    }
    if (S_ISLNK(st.st_mode)) {
        return ELOOP;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ENOTDIR;
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return EACCES;
    }
    return 0;
}

}  // namespace

std::expected<void, std::string> create_own_folders(const std::string& base,
                                                    const std::vector<std::string>& names,
                                                    Permissions mode) {
    const char* base_path = base.empty() ? "." : base.c_str();
    int base_fd = open_path(AT_FDCWD, base_path, O_DIRECTORY);
    if (base_fd < 0 && errno == ENOENT) {
        if (auto made = create_folders(base, mode); !made) {
            return made;
        }
        base_fd = open_path(AT_FDCWD, base_path, O_DIRECTORY);
    }
    if (base_fd < 0) {
        return std::unexpected(error_text(errno));
    }
    Descriptor parent(base_fd);
    for (const auto& name : names) {
        // With O_PATH and O_NOFOLLOW a link is opened as itself, and fstat then tells.
        int fd = open_path(parent.get(), name.c_str(), O_NOFOLLOW);
        if (fd < 0 && errno == ENOENT) {
            if (::mkdirat(parent.get(), name.c_str(), static_cast<mode_t>(mode)) != 0 &&
                errno != EEXIST) {
                return std::unexpected(error_text(errno));
            }
            fd = open_path(parent.get(), name.c_str(), O_NOFOLLOW);
        }
        if (fd < 0) {
            return std::unexpected(error_text(errno));
        }
        parent.reset(fd);
        if (const int err = own_folder_error(fd); err != 0) {
            return std::unexpected(error_text(err));
        }
    }
    return {};
}

std::expected<void, std::string> create_folders(const std::string& path, Permissions mode) {
    if (path.empty()) {
        return {};
    }
    // Try the folder itself first, and its parent only when that is missing, so that the
    // error told is the one of the deepest level (a file in the way: "Not a directory").
    int err = make_one(path, static_cast<mode_t>(mode));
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
            err = make_one(path, static_cast<mode_t>(mode));
        }
    }
    if (err != 0) {
        return std::unexpected(error_text(err));
    }
    return {};
}

}  // namespace halvoren::platform::os

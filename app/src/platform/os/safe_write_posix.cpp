/*
 * Writes a secret to a uniquely named file created next to its target, forces it to disk, and
 * renames it over the target. Creating it in the same folder keeps the rename within one file
 * system, where it replaces path in one step. Each failing step after creation removes the
 * temporary file, so only a successful rename changes path.
 */
#include "platform/os/safe_write.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "platform/os/error.h"
#include "platform/os/path.h"
#include "platform/os/random.h"

namespace halvoren::platform::os {

namespace {

std::string random_suffix() {
    // Eight random bytes give a 16-digit suffix, the same length as the fallback.
    if (auto random = random_hex(8)) {
        return std::move(*random);
    }
    // Without randomness a name can still be unique enough: O_EXCL catches the rest.
    std::uint64_t mix = static_cast<std::uint64_t>(::getpid()) ^
                        reinterpret_cast<std::uintptr_t>(&mix) ^
                        static_cast<std::uint64_t>(::time(nullptr));
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(mix));
    return text;
}

bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        // write may take only part of the content; the loop resumes after what was written.
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::expected<void, std::string> replace_file(const std::string& path, std::string_view content,
                                              Permissions mode) {
    const std::string folder = parent_folder(path);
    const std::string base(file_name(path));
    std::string temp;
    int fd = -1;
    // Only a name clash (EEXIST) draws a new suffix, at most 16 times; any other error stops at
    // once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = join_posix(folder, "." + base + "." + random_suffix() + ".tmp");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        return std::unexpected(error_text(errno));
    }
    const auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(error_text(err));
    };
    if (!write_all(fd, content)) {
        return fail(errno);
    }
    // The data reaches disk before the rename, so after a crash path holds either the old file or
    // the whole new one.
    if (::fsync(fd) != 0) {
        return fail(errno);
    }
    if (::close(fd) != 0) {
        // The descriptor is already given up here, so only the file is removed.
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(error_text(err));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(error_text(err));
    }
    // Make the rename itself survive a crash; the file is in place either way.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace halvoren::platform::os

#include "platform/os/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "platform/os/error.h"

namespace halvoren::platform::os {

struct ReadableFile::Handle {
    explicit Handle(int descriptor) : fd(descriptor) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { ::close(fd); }
    int fd;
};

namespace {

// A path that names neither a regular file, a folder nor the null device.
constexpr int not_a_file_error = EOPNOTSUPP;

std::unexpected<std::string> close_with(int fd, int error) {
    ::close(fd);
    return std::unexpected(error_text(error));
}

// The null device under any name: a character device with the device number of
// /dev/null.
bool is_null_device(const struct stat& info) {
    struct stat null_device {};
    return S_ISCHR(info.st_mode) && ::stat("/dev/null", &null_device) == 0 &&
           S_ISCHR(null_device.st_mode) && info.st_rdev == null_device.st_rdev;
}

}  // namespace

std::expected<ReadableFile, std::string> ReadableFile::open(const std::string& path) {
    // The system would read the path only up to a NUL, which names another file.
    if (path.find('\0') != std::string::npos) {
        return std::unexpected(error_text(EINVAL));
    }
    // Non-blocking, so that opening a FIFO without a writer (or a device that waits for
    // a line) returns at once; what the descriptor is comes from fstat on it, so the
    // check and the read are of the same object.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::unexpected(error_text(errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return close_with(fd, errno);
    }
    if (S_ISREG(info.st_mode)) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
            return close_with(fd, errno);
        }
        return ReadableFile(std::make_unique<Handle>(fd), static_cast<std::uint64_t>(info.st_size));
    }
    if (S_ISDIR(info.st_mode)) {
        return close_with(fd, EISDIR);
    }
    if (is_null_device(info)) {
        return ReadableFile(std::make_unique<Handle>(fd), 0);  // nothing is ever read from it
    }
    return close_with(fd, not_a_file_error);
}

std::expected<std::size_t, std::string> ReadableFile::read_at(std::uint64_t offset, char* buffer,
                                                              std::size_t size) const {
    ssize_t got;
    do {
        got = ::pread(handle_->fd, buffer, size, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return std::unexpected(error_text(errno));
    }
    return static_cast<std::size_t>(got);
}

ReadableFile::ReadableFile(std::unique_ptr<Handle> handle, std::uint64_t size)
    : handle_(std::move(handle)), size_(size) {}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : handle_(std::move(other.handle_)), size_(std::exchange(other.size_, 0)) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
    handle_ = std::move(other.handle_);
    size_ = std::exchange(other.size_, 0);
    return *this;
}

ReadableFile::~ReadableFile() = default;

}  // namespace halvoren::platform::os

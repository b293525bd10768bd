/*
 * Opens a file for reading whole and returns its descriptor with its size. A regular file stays
 * open as it is, with its size taken from fstat. A folder is refused. Anything else is copied into
 * an anonymous in-memory file whose size is counted during the copy. Errors are errno values. A
 * moved-from object holds -1 and size 0, so only one owner closes the descriptor.
 */
#include "platform/os/file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace halvoren::platform::os {

namespace {

// Copies everything readable from source into a fresh in-memory file; the copy's size
// is then known. Only for inputs that are not regular files, such as /dev/null.
std::expected<std::pair<int, std::uint64_t>, int> spool(int source) {
    // MFD_CLOEXEC keeps the copy from passing to child processes.
    const int copy = ::memfd_create("halvoren-read", MFD_CLOEXEC);
    if (copy < 0) {
        return std::unexpected(errno);
    }
    char buffer[64 * 1024];
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than counted as a failure.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int error = errno;
            ::close(copy);
            return std::unexpected(error);
        }
        if (got == 0) {
            break;
        }
        // write may take fewer bytes than asked, so the rest of the chunk is offered again until
        // all got bytes are in.
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(copy, buffer + written, static_cast<size_t>(got - written));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0) {
                const int error = errno;
                ::close(copy);
                return std::unexpected(error);
            }
            written += put;
        }
        total += static_cast<std::uint64_t>(got);
    }
    // After writing, the copy's offset is at its end; it is rewound so that reading starts from
    // its first byte.
    if (::lseek(copy, 0, SEEK_SET) < 0) {
        const int error = errno;
        ::close(copy);
        return std::unexpected(error);
    }
    return std::pair{copy, total};
}

}  // namespace

std::expected<ReadableFile, int> ReadableFile::open(const std::string& path) {
    // The system would read the path only up to a NUL, which names another file.
    if (path.find('\0') != std::string::npos) {
        return std::unexpected(EINVAL);
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::unexpected(errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(error);
    }
    if (S_ISREG(info.st_mode)) {
        return ReadableFile(fd, static_cast<std::uint64_t>(info.st_size));
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return std::unexpected(EISDIR);
    }
    // The source is closed whether or not the copy worked; only the copy stays open.
    auto copy = spool(fd);
    ::close(fd);
    if (!copy) {
        return std::unexpected(copy.error());
    }
    return ReadableFile(copy->first, copy->second);
}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
    if (this != &other) {
        // The file held is closed before the other's is taken, so none is leaked.
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

ReadableFile::~ReadableFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace halvoren::platform::os

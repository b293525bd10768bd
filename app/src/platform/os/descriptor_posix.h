// A file descriptor that is closed when it is dropped or replaced.
#pragma once

#include <unistd.h>

namespace halvoren::platform::os {

class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Takes the other's descriptor and leaves it at -1, so only this object closes it.
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~Descriptor() { reset(); }

    int get() const { return fd_; }
    // Closes the descriptor held, if any, before taking fd; the default of -1 leaves the object
    // empty.
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    // Gives up ownership without closing; the caller must close what is returned.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_ = -1;
};

}  // namespace halvoren::platform::os

// Opening a file to be read whole, checked before anything is sent.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace halvoren::platform::os {

// A readable file with a known size, held open until dropped. The descriptor reads the
// whole content from offset 0: regular files directly, devices and pipes (which have no
// size of their own) through an anonymous in-memory copy taken at open.
class ReadableFile {
  public:
    // Opens path exactly as given. The error is an errno value: a folder gives EISDIR,
    // as reading one would.
    static std::expected<ReadableFile, int> open(const std::string& path);

    ReadableFile(ReadableFile&& other) noexcept;
    ReadableFile& operator=(ReadableFile&& other) noexcept;
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;
    ~ReadableFile();

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }

  private:
    ReadableFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace halvoren::platform::os

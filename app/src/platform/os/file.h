// Opening a file to be read whole, checked before anything is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace halvoren::platform::os {

// A readable file with a known size, held open until dropped and read by offset, so that a
// reader may start again from any point.
class ReadableFile {
  public:
    // Opens path exactly as given, without waiting on it: a FIFO without a writer, a
    // terminal or a device never blocks the call. Only a regular file is read; the null
    // device reads as an empty file. The error is the system's error text: "Is a
    // directory" for a folder (as reading one would give), "Operation not supported" for
    // anything else (a FIFO, a socket, a terminal, any other device), which is there and
    // may be readable but has no end or no size to send as a file's.
    static std::expected<ReadableFile, std::string> open(const std::string& path);

    ReadableFile(ReadableFile&& other) noexcept;
    ReadableFile& operator=(ReadableFile&& other) noexcept;
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;
    ~ReadableFile();

    std::uint64_t size() const { return size_; }
    // Reads at most size bytes from offset into buffer: how many it read, 0 at the end.
    std::expected<std::size_t, std::string> read_at(std::uint64_t offset, char* buffer,
                                                    std::size_t size) const;

  private:
    // The open file as the system knows it, defined by each platform's implementation.
    struct Handle;
    ReadableFile(std::unique_ptr<Handle> handle, std::uint64_t size);
    std::unique_ptr<Handle> handle_;
    std::uint64_t size_ = 0;
};

}  // namespace halvoren::platform::os

// The folder in which the tool, as root, keeps what an installed tunnel needs to be taken
// down again. Every level of its path is root's and writable by no one else, and it is
// worked on through its descriptor only, so no other user can rename, replace or link
// anything that root reads, writes or hands to wg-quick there.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/descriptor_posix.h"

namespace halvoren::wireguard_tool {

inline constexpr const char* state_folder_path = "/run/halvoren-wireguard";

class StateFolder {
  public:
    // Creates the folder if it is missing (0755: the user may read the log in it), and
    // refuses it unless /, /run and the folder are root's and writable by root alone.
    static std::expected<StateFolder, std::string> open();

    int descriptor() const { return fd_.get(); }
    // The path of a file in the folder: stable, since only root can change any level of it.
    std::string path_of(std::string_view name) const;

    bool has(const std::string& name) const;
    // A regular file of root's in the folder; nothing when there is none.
    std::optional<std::string> read(const std::string& name) const;
    // Replaces the file whole (a new file renamed over it), root's with mode and group.
    std::expected<void, std::string> write(const std::string& name, std::string_view content,
                                           unsigned mode, gid_t group = 0) const;
    void remove(const std::string& name) const;

  private:
    explicit StateFolder(platform::os::Descriptor fd) : fd_(std::move(fd)) {}
    platform::os::Descriptor fd_;
};

// Writes all of text to fd, going on after interruptions.
bool write_whole(int fd, std::string_view text);

// Held while one run changes the system: one tunnel change at a time.
class ChangeLock {
  public:
    // Waits up to patience for a run that holds the lock, and gives up with one line.
    static std::expected<ChangeLock, std::string> take(const StateFolder& folder,
                                                       std::chrono::milliseconds patience);

  private:
    explicit ChangeLock(platform::os::Descriptor fd) : fd_(std::move(fd)) {}
    platform::os::Descriptor fd_;  // the lock goes with the descriptor
};

}  // namespace halvoren::wireguard_tool

// What the system must have before the tunnel tool touches anything, each missing piece
// told as one line that says what to install.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "config_reader.h"

namespace halvoren::wireguard_tool {

// Where the tool looks for the programs it and wg-quick run.
struct SystemPaths {
    std::vector<std::string> path_folders;                // PATH's absolute folders, in order
    std::optional<std::string> userspace_implementation;  // WG_QUICK_USERSPACE_IMPLEMENTATION
};

SystemPaths process_system_paths();

// pkexec starts the elevated run with a fixed PATH of the system's own folders (and root's
// ~/bin, which a normal user cannot look into) and none of the caller's environment.
inline constexpr const char* pkexec_path_folders[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

// Where to look, before asking for root rights, for what the run pkexec starts will need:
// pkexec's folders, then the user's PATH. A user's PATH (Debian's has no /usr/sbin) is no
// verdict on root's tools; the elevated run checks again with its own.
SystemPaths elevated_system_paths(const SystemPaths& user);

// wg-quick, found on PATH, or why it cannot be used.
std::expected<std::string, std::string> find_wg_quick(const SystemPaths& paths);

// Everything wg-quick will need to bring config up.
std::expected<void, std::string> check_can_bring_up(const TunnelConfig& config,
                                                    const SystemPaths& paths);

}  // namespace halvoren::wireguard_tool

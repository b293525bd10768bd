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

// wg-quick, found on PATH, or why it cannot be used.
std::expected<std::string, std::string> find_wg_quick(const SystemPaths& paths);

// Everything wg-quick will need to bring config up.
std::expected<void, std::string> check_can_bring_up(const TunnelConfig& config,
                                                    const SystemPaths& paths);

}  // namespace halvoren::wireguard_tool

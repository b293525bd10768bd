// The tunnel commands: connect_vpn writes the device's configuration and has
// wireguard.exe install it; disconnect_vpn has the tool remove it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/backend_config.h"
#include "backend/token_state.h"
#include "platform/os/environment.h"

namespace halvoren::vpn {

// What the tunnel commands read of the process. Tests pass their own.
struct TunnelEnvironment {
    // Chooses the data folder (platform::os::user_data_folder); PATH is searched for the tool.
    platform::os::GetEnv getenv;
    // The folder of the program's own executable, searched for the tool first.
    std::optional<std::string> own_folder;
};

// The process's own environment and the folder of its executable.
TunnelEnvironment process_tunnel_environment();

// The name under which the tool is found and the tunnel it installs from vpn.conf.
inline constexpr std::string_view tool_name = "wireguard.exe";
inline constexpr std::string_view tunnel_name = "vpn";

// The name of the program's data folder, which holds vpn.conf.
inline constexpr std::string_view data_folder_name = "Halvoren";

// The folders searched for the tool, in order: the own folder, then each absolute
// folder of PATH. (On Windows the system and Windows folders come between them.)
std::vector<std::string> tool_search_folders(const TunnelEnvironment& env);

// Runs the tool with exactly these two arguments and judges its exit:
// "Failed to run wireguard.exe: {e}" or "wireguard.exe failed: {stderr}".
std::expected<void, std::string> run_wireguard(const TunnelEnvironment& env,
                                               const std::string& first, const std::string& second);

class VpnState;

std::expected<void, std::string> connect_vpn(const backend::BackendConfig& config,
                                             const backend::TokenState& tokens, VpnState& vpn_state,
                                             const TunnelEnvironment& env, std::int32_t device_id);

std::expected<void, std::string> disconnect_vpn(VpnState& vpn_state, const TunnelEnvironment& env);

}  // namespace halvoren::vpn

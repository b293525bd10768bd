// `vpn_state`: the program's own record of its last successful tunnel command, in memory.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "state/guarded.h"
#include "vpn/vpn_status.h"

namespace halvoren::vpn {

inline constexpr std::string_view vpn_lock_prefix = "VPN state lock poisoned";

// "VPN state lock poisoned: {e}".
std::string vpn_lock_error();

class VpnState : public state::Guarded<VpnStatus> {
  public:
    VpnState() : Guarded(vpn_lock_prefix) {}

    // Connected, with the given server label (connect_vpn).
    std::expected<void, std::string> set_connected(std::string server);
    // Not connected, no server (disconnect_vpn).
    std::expected<void, std::string> clear();
    // A copy of the record (get_vpn_status).
    std::expected<VpnStatus, std::string> copy() const;
};

}  // namespace halvoren::vpn

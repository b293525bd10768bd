/*
 * Removes the tunnel named vpn through the tool and clears the recorded VPN state only when the
 * tool succeeded.
 */
#include "vpn/tunnel.h"
#include "vpn/vpn_state.h"

namespace halvoren::vpn {

std::expected<void, std::string> disconnect_vpn(VpnState& vpn_state, const TunnelEnvironment& env) {
    // A tool failure is returned as is, and the VPN state is left unchanged.
    if (auto ran = run_wireguard(env, "/uninstalltunnelservice", std::string(tunnel_name)); !ran) {
        return ran;
    }
    return vpn_state.clear();
}

}  // namespace halvoren::vpn

/*
 * Turns a VpnStatus into its JSON object, and answers the status query with a copy of the record
 * held in a VpnState.
 */
#include "vpn/vpn_status.h"

#include "vpn/vpn_state.h"

namespace halvoren::vpn {

platform::json::Value write_vpn_status(const VpnStatus& status) {
    platform::json::Value out = platform::json::Value::object();
    out["connected"] = status.connected;
    // A missing server is written as JSON null, not left out as a key.
    out["server"] = status.server ? platform::json::Value(*status.server) : nullptr;
    return out;
}

std::expected<VpnStatus, std::string> get_vpn_status(const VpnState& vpn_state) {
    return vpn_state.copy();
}

}  // namespace halvoren::vpn

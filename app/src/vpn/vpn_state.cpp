/*
 * Implements VpnState's three operations; each runs a lambda on the guarded VpnStatus through
 * access and passes a lock failure back as the error string.
 */
#include "vpn/vpn_state.h"

namespace halvoren::vpn {

// Builds the text from the same vpn_lock_prefix that the constructor hands to Guarded.
std::string vpn_lock_error() {
    return state::poisoned_error(vpn_lock_prefix);
}

std::expected<void, std::string> VpnState::set_connected(std::string server) {
    return access([&](VpnStatus& status) {
        status.connected = true;
        status.server = std::move(server);
    });
}

std::expected<void, std::string> VpnState::clear() {
    // Assigning a default VpnStatus resets both fields together: connected false and no server.
    return access([](VpnStatus& status) { status = VpnStatus{}; });
}

std::expected<VpnStatus, std::string> VpnState::copy() const {
    return access([](const VpnStatus& status) { return status; });
}

}  // namespace halvoren::vpn

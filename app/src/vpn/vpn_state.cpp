#include "vpn/vpn_state.h"

#include "backend/token_state.h"

namespace halvoren::vpn {

std::string vpn_lock_error() {
    return std::string("VPN state lock poisoned: ") + backend::poisoned_lock_text;
}

std::expected<void, std::string> VpnState::set_connected(std::string server) {
    std::lock_guard lock(mutex_);
    if (poisoned_) {
        return std::unexpected(vpn_lock_error());
    }
    status_.connected = true;
    status_.server = std::move(server);
    return {};
}

std::expected<void, std::string> VpnState::clear() {
    std::lock_guard lock(mutex_);
    if (poisoned_) {
        return std::unexpected(vpn_lock_error());
    }
    status_ = VpnStatus{};
    return {};
}

std::expected<VpnStatus, std::string> VpnState::copy() const {
    std::lock_guard lock(mutex_);
    if (poisoned_) {
        return std::unexpected(vpn_lock_error());
    }
    return status_;
}

void VpnState::with_lock(const std::function<void(VpnStatus&)>& task) {
    std::lock_guard lock(mutex_);
    try {
        task(status_);
    } catch (...) {
        poisoned_ = true;
        throw;
    }
}

VpnState& vpn_state() {
    static VpnState state;
    return state;
}

}  // namespace halvoren::vpn

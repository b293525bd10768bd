// `vpn_state`: the program's own record of its last successful tunnel command, in memory.
#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <string>

#include "vpn/vpn_status.h"

namespace halvoren::vpn {

class VpnState {
  public:
    // Connected, with the given server label (connect_vpn).
    std::expected<void, std::string> set_connected(std::string server);
    // Not connected, no server (disconnect_vpn).
    std::expected<void, std::string> clear();
    // A copy of the record (get_vpn_status).
    std::expected<VpnStatus, std::string> copy() const;

    // Runs task while holding the lock; a task that throws poisons the lock for the rest
    // of the run, as an operation that fails while holding it would.
    void with_lock(const std::function<void(VpnStatus&)>& task);

  private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;
    VpnStatus status_;
};

// The one process-wide VPN state.
VpnState& vpn_state();

// "VPN state lock poisoned: {e}".
std::string vpn_lock_error();

}  // namespace halvoren::vpn

// The VPN state as the front-end sees it, and the command that reports it.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/json/json.h"

namespace halvoren::vpn {

// Whatever device is connected, this is the label shown; the back-end does not send one.
inline constexpr const char* server_label = "US East \u2014 New York";

struct VpnStatus {
    bool connected = false;
    std::optional<std::string> server;

    bool operator==(const VpnStatus&) const = default;
};

// {"connected":…,"server":… or null}, in that order.
platform::json::Value write_vpn_status(const VpnStatus& status);

class VpnState;

// A copy of `vpn_state`: what the last successful connect or disconnect left.
std::expected<VpnStatus, std::string> get_vpn_status(const VpnState& vpn_state);

}  // namespace halvoren::vpn

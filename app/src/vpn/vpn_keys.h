// The account's VPN devices, as the back-end lists them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "backend/backend_config.h"
#include "backend/token_state.h"
#include "platform/json/json.h"

namespace halvoren::vpn {

struct VpnKey {
    std::int32_t id = 0;
    std::string name;

    bool operator==(const VpnKey&) const = default;
};

// One element of the back-end's list: nothing unless it is an object with an integer `id`
// (cut to 32 bits); `name` when it is a string, else "Device".
std::optional<VpnKey> read_vpn_key(const platform::json::Value& element);

// {"id":…,"name":…}, in that order.
platform::json::Value write_vpn_key(const VpnKey& key);

std::expected<std::vector<VpnKey>, std::string> get_vpn_keys(const backend::BackendConfig& config,
                                                             const backend::TokenState& tokens);

}  // namespace halvoren::vpn

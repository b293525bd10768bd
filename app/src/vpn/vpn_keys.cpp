/*
 * Reads, writes and fetches the account's VPN devices: get_vpn_keys requests the key list and
 * turns each element of its keys array into a VpnKey through read_vpn_key.
 */
#include "vpn/vpn_keys.h"

#include "backend/backend_request.h"

namespace halvoren::vpn {

namespace json = platform::json;

std::optional<VpnKey> read_vpn_key(const json::Value& element) {
    const auto id = json::get_i32(element, "id");
    // An element without an integer id is not a device; a name that is missing or not a string
    // becomes Device, so {"id":7} gives id 7 and name Device.
    if (!id) {
        return std::nullopt;
    }
    return VpnKey{.id = *id, .name = json::get_string(element, "name").value_or("Device")};
}

json::Value write_vpn_key(const VpnKey& key) {
    json::Value out = json::Value::object();
    out["id"] = key.id;
    out["name"] = key.name;
    return out;
}

std::expected<std::vector<VpnKey>, std::string> get_vpn_keys(const backend::BackendConfig& config,
                                                             const backend::TokenState& tokens) {
    auto reply = backend::get_json(config, tokens, "/api/v1/vpn/keys", {},
                                   "Failed to fetch VPN keys", "Failed to parse VPN keys");
    // A failed request or unparsable body returns get_json's error text unchanged.
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return backend::read_list(*reply, "keys", read_vpn_key);
}

}  // namespace halvoren::vpn

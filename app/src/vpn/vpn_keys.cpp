#include "vpn/vpn_keys.h"

#include "backend/token_state.h"
#include "platform/http/http_client.h"

namespace halvoren::vpn {

namespace http = platform::http;
namespace json = platform::json;

namespace {

// An object's `keys` array, else the reply itself when it is an array, else nothing.
const json::Value* key_list(const json::Value& reply) {
    if (const json::Value* keys = json::find(reply, "keys"); keys && keys->is_array()) {
        return keys;
    }
    return reply.is_array() ? &reply : nullptr;
}

}  // namespace

std::optional<VpnKey> read_vpn_key(const json::Value& element) {
    const auto id = json::get_i32(element, "id");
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

std::expected<std::vector<VpnKey>, std::string> get_vpn_keys(const backend::BackendConfig& config) {
    auto token = backend::require_token();
    if (!token) {
        return std::unexpected(token.error());
    }
    auto client = http::Client::build(config.client);
    if (!client) {
        return std::unexpected("Failed to build HTTP client: " + client.error().text());
    }
    http::Request request;
    request.url = config.base_url + "/api/v1/vpn/keys";
    request.bearer_token = std::move(*token);
    auto response = client->send(request);
    if (!response) {
        return std::unexpected("Network error: " + response.error().text());
    }
    if (!response->success()) {
        return std::unexpected("Failed to fetch VPN keys (" + std::to_string(response->status()) +
                               ")");
    }
    auto reply = response->json();
    if (!reply) {
        return std::unexpected("Failed to parse VPN keys: " + reply.error().text());
    }
    std::vector<VpnKey> keys;
    if (const json::Value* list = key_list(*reply)) {
        keys.reserve(list->size());
        for (const json::Value& element : *list) {
            if (auto key = read_vpn_key(element)) {
                keys.push_back(std::move(*key));
            }
        }
    }
    return keys;
}

}  // namespace halvoren::vpn

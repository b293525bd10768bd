#include "backend/backend_request.h"
#include "platform/os/data_folder.h"
#include "platform/os/folders.h"
#include "platform/os/path.h"
#include "platform/os/safe_write.h"
#include "vpn/tunnel.h"
#include "vpn/vpn_state.h"

namespace halvoren::vpn {

namespace os = platform::os;

namespace {

// The device's tunnel configuration as the back-end sends it, read as text.
std::expected<std::string, std::string> download_config(const backend::BackendConfig& config,
                                                        std::string token, std::int32_t device_id) {
    // The client lives only for the download.
    auto client = backend::build_client(config);
    if (!client) {
        return std::unexpected(client.error());
    }
    const auto request = backend::endpoint_request(
        config, "GET", "/api/v1/vpn/keys/" + std::to_string(device_id) + "/config",
        std::move(token));
    auto response = backend::send(*client, request);
    if (!response) {
        return std::unexpected(response.error());
    }
    if (!response->success()) {
        return std::unexpected(
            backend::status_error("Failed to download VPN config", response->status()));
    }
    auto text = response->text();
    if (!text) {
        return std::unexpected("Failed to read config body: " + text.error().text());
    }
    return std::move(*text);
}

}  // namespace

std::expected<void, std::string> connect_vpn(const backend::BackendConfig& config,
                                             const backend::TokenState& tokens, VpnState& vpn_state,
                                             const TunnelEnvironment& env, std::int32_t device_id) {
    auto token = backend::require_token(tokens);
    if (!token) {
        return std::unexpected(token.error());
    }
    auto body = download_config(config, std::move(*token), device_id);
    if (!body) {
        return std::unexpected(body.error());
    }

    // Only the user's own folders will do: the tool, with root rights, reads what is
    // written there, and anyone who could swap vpn.conf would choose the tunnel.
    const os::DataFolder folder = os::user_data_folder(env.getenv, data_folder_name);
    if (auto made = os::create_own_folders(folder.base, folder.own, 0700); !made) {
        return std::unexpected("Failed to create Halvoren dir: " + made.error());
    }
    // The file holds the device's private key.
    const std::string conf = os::join(os::data_folder_path(folder), "vpn.conf");
    if (auto written = os::replace_file(conf, *body, 0600); !written) {
        return std::unexpected("Failed to write vpn.conf: " + written.error());
    }

    if (auto ran = run_wireguard(env, "/installtunnelservice", conf); !ran) {
        return ran;
    }
    return vpn_state.set_connected(server_label);
}

}  // namespace halvoren::vpn

#include "backend/token_state.h"
#include "platform/http/http_client.h"
#include "platform/os/folders.h"
#include "platform/os/safe_write.h"
#include "vpn/tunnel.h"
#include "vpn/vpn_state.h"

namespace halvoren::vpn {

namespace http = platform::http;
namespace os = platform::os;

std::expected<void, std::string> connect_vpn(const backend::BackendConfig& config,
                                             const TunnelEnvironment& env, std::int32_t device_id) {
    auto token = backend::require_token();
    if (!token) {
        return std::unexpected(token.error());
    }
    std::string body;
    {
        // The client lives only for the download.
        auto client = http::Client::build(config.client);
        if (!client) {
            return std::unexpected("Failed to build HTTP client: " + client.error().text());
        }
        http::Request request;
        request.url = config.base_url + "/api/v1/vpn/keys/" + std::to_string(device_id) + "/config";
        request.bearer_token = std::move(*token);
        auto response = client->send(request);
        if (!response) {
            return std::unexpected("Network error: " + response.error().text());
        }
        if (!response->success()) {
            return std::unexpected("Failed to download VPN config (" +
                                   std::to_string(response->status()) + ")");
        }
        auto text = response->text();
        if (!text) {
            return std::unexpected("Failed to read config body: " + text.error().text());
        }
        body = std::move(*text);
    }

    // Only the user's own folders will do: the tool, with root rights, reads what is
    // written there, and anyone who could swap vpn.conf would choose the tunnel.
    const DataFolder levels = data_folder_levels(env.getenv);
    if (auto made = os::create_own_folders(levels.base, levels.own, 0700); !made) {
        return std::unexpected("Failed to create Halvoren dir: " + made.error());
    }
    // The file holds the device's private key.
    const std::string conf = os::join(data_folder(env.getenv), "vpn.conf");
    if (auto written = os::replace_file(conf, body, 0600); !written) {
        return std::unexpected("Failed to write vpn.conf: " + written.error());
    }

    if (auto ran = run_wireguard(env, "/installtunnelservice", conf); !ran) {
        return ran;
    }
    return vpn_state().set_connected(server_label);
}

}  // namespace halvoren::vpn

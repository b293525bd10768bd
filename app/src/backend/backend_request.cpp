#include "backend/backend_request.h"

namespace halvoren::backend {

namespace http = platform::http;

std::expected<http::Client, std::string> build_client(
    const BackendConfig& config, std::optional<std::chrono::milliseconds> timeout) {
    http::ClientOptions options = config.client;
    if (timeout) {
        options.timeout = *timeout;
    }
    auto client = http::Client::build(std::move(options));
    if (!client) {
        return std::unexpected("Failed to build HTTP client: " + client.error().text());
    }
    return std::move(*client);
}

http::Request endpoint_request(const BackendConfig& config, std::string method,
                               std::string_view path, std::optional<std::string> token) {
    http::Request request;
    request.method = std::move(method);
    request.url = config.base_url;
    request.url += path;
    request.bearer_token = std::move(token);
    return request;
}

std::expected<http::Response, std::string> send(http::Client& client, const http::Request& request,
                                                std::string_view network_error) {
    auto response = client.send(request);
    if (!response) {
        return std::unexpected(std::string(network_error) + ": " + response.error().text());
    }
    return std::move(*response);
}

std::string status_error(std::string_view prefix, int status) {
    return std::string(prefix) + " (" + std::to_string(status) + ")";
}

std::string quoted_body(std::string_view text) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Each character starts with a byte that is no continuation byte (10xxxxxx).
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == quoted_body_chars) {
            return std::string(text.substr(0, i)) + "\u2026";
        }
    }
    return std::string(text);
}

std::expected<platform::json::Value, std::string> get_json(
    const BackendConfig& config, const TokenState& tokens, std::string_view path,
    std::vector<std::pair<std::string, std::string>> query, std::string_view status_prefix,
    std::string_view parse_prefix) {
    auto token = require_token(tokens);
    if (!token) {
        return std::unexpected(token.error());
    }
    auto client = build_client(config);
    if (!client) {
        return std::unexpected(client.error());
    }
    http::Request request = endpoint_request(config, "GET", path, std::move(*token));
    request.query = std::move(query);
    auto response = send(*client, request);
    if (!response) {
        return std::unexpected(response.error());
    }
    if (!response->success()) {
        return std::unexpected(status_error(status_prefix, response->status()));
    }
    auto value = response->json();
    if (!value) {
        return std::unexpected(std::string(parse_prefix) + ": " + value.error().text());
    }
    return std::move(*value);
}

}  // namespace halvoren::backend

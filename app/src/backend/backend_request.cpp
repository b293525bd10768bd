/*
 * Implements the steps shared by back-end calls, each turning its failure into a ready error text.
 * get_json chains them in a fixed order: it takes the token first, builds a client, sends an
 * authenticated GET with the query, checks the status and parses the JSON. Because the token comes
 * first, an unauthenticated call fails before any client is built or any request goes out.
 * quoted_body stands apart: it trims a failed reply's body to a length and form an error text can
 * show.
 */
#include "backend/backend_request.h"

#include <algorithm>

namespace halvoren::backend {

namespace http = platform::http;

std::expected<http::Client, std::string> build_client(
    const BackendConfig& config, std::optional<std::chrono::milliseconds> timeout) {
    // The options are copied, so an override time-out affects only this one client and leaves
    // config unchanged.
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
    // The page shows the excerpt as it is: bytes that would work on a terminal, or hide
    // text behind them (NUL, escape sequences, a bare carriage return), must not reach it.
    std::string excerpt;
    // A capacity hint of up to four bytes per kept character, the longest UTF-8 sequence, capped
    // at the input size; U+FFFD replacements can still make the excerpt grow past it.
    excerpt.reserve(std::min(text.size(), quoted_body_chars * 4));
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // The limit is tested before the next character is read, so the ellipsis appears only when
        // characters remain: a body of exactly 1000 characters comes back whole, one of 1001 as
        // 1000 plus "…".
        if (chars == quoted_body_chars) {
            return excerpt + "\u2026";
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        // CR LF is tested before the single-byte cases so the pair becomes one line feed, counted
        // as one character; a lone CR falls through and becomes U+FFFD.
        if (text.substr(i, 2) == "\r\n") {
            excerpt += '\n';
            i += 2;
        } else if (byte == '\t' || byte == '\n' || (byte >= 0x20 && byte < 0x7F)) {
            excerpt += text[i];
            ++i;
        } else if (byte < 0x80) {
            excerpt += "\uFFFD";  // the other C0 controls and DEL
            ++i;
        } else {
            // Valid UTF-8: a lead byte and its continuation bytes (10xxxxxx).
            std::size_t end = i + 1;
            // The lead byte and every following 10xxxxxx byte form one character, so é (C3 A9) is
            // copied whole and counts as one.
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
                ++end;
            }
            // The C1 controls, U+0080 to U+009F, are written C2 80 to C2 9F.
            const bool c1 =
                byte == 0xC2 && end == i + 2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
            excerpt += c1 ? std::string_view("\uFFFD") : text.substr(i, end - i);
            i = end;
        }
        ++chars;
    }
    return excerpt;
}

std::expected<platform::json::Value, std::string> get_json(
    const BackendConfig& config, const TokenState& tokens, std::string_view path,
    std::vector<std::pair<std::string, std::string>> query, std::string_view status_prefix,
    std::string_view parse_prefix) {
    // The token is checked first, so "Not authenticated" is returned without building a client or
    // touching the network.
    auto token = require_token(tokens);
    if (!token) {
        return std::unexpected(token.error());
    }
    auto client = build_client(config);
    if (!client) {
        return std::unexpected(client.error());
    }
    http::Request request = endpoint_request(config, "GET", path, std::move(*token));
    // endpoint_request leaves the query empty, so it is attached here, before sending.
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
        // The status was already a success, so this error means the body was not valid JSON.
        return std::unexpected(std::string(parse_prefix) + ": " + value.error().text());
    }
    return std::move(*value);
}

}  // namespace halvoren::backend

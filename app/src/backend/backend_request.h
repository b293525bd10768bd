// The steps every back-end command shares: build the call's own client, address the
// endpoint under the base URL, carry the bearer credential, send, judge the status.
//
// Usage: a command that GETs one JSON reply needs one call,
//     auto reply = backend::get_json(config, tokens, "/api/v1/agent/stats", {},
//                                    "Failed to fetch threat stats", "Failed to parse stats");
// which takes the token through require_token(tokens) first and fails with its text, then with
// "Failed to build HTTP client: {e}", "Network error: {e}", "{status_error} ({status})" or
// "{parse_error}: {e}". A command with its own shape (a body, a text reply, several
// requests on one client) uses the pieces: build_client(), endpoint_request(), send().
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "backend/backend_config.h"
#include "backend/token_state.h"
#include "platform/http/http_client.h"
#include "platform/json/json.h"

namespace halvoren::backend {

// The client of one command call, with the configured time-out or the one given.
// Fails with "Failed to build HTTP client: {e}".
std::expected<platform::http::Client, std::string> build_client(
    const BackendConfig& config, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// method to config.base_url + path (nothing inserted between them), carrying token as the
// bearer credential when one is given.
platform::http::Request endpoint_request(const BackendConfig& config, std::string method,
                                         std::string_view path,
                                         std::optional<std::string> token = std::nullopt);

// Sends the request and waits for the reply's status and headers. When no reply comes,
// fails with "{network_error}: {e}".
std::expected<platform::http::Response, std::string> send(
    platform::http::Client& client, const platform::http::Request& request,
    std::string_view network_error = "Network error");

// "{prefix} ({status})".
std::string status_error(std::string_view prefix, int status);

// How much of a reply body an error text quotes, in characters.
inline constexpr std::size_t quoted_body_chars = 1000;

// A reply body (decoded text, so valid UTF-8) as an error text quotes it: whole when it
// has at most quoted_body_chars characters, else its first quoted_body_chars and "…".
// Printable text, tabs and line breaks are kept (CR LF becomes one line feed, and counts
// as one character); every other control character shows as U+FFFD.
std::string quoted_body(std::string_view text);

// The authenticated GET of one JSON reply, as described at the top of this file.
std::expected<platform::json::Value, std::string> get_json(
    const BackendConfig& config, const TokenState& tokens, std::string_view path,
    std::vector<std::pair<std::string, std::string>> query, std::string_view status_error,
    std::string_view parse_error);

// The elements of a list reply: the array under key when the reply is an object holding
// one there, else the reply itself when it is an array, else none. Each element that read
// turns into a record is kept, in order; the others are left out.
template <typename Reader>
auto read_list(const platform::json::Value& reply, std::string_view key, Reader read) {
    using Record = typename std::invoke_result_t<Reader, const platform::json::Value&>::value_type;
    const platform::json::Value* list = platform::json::find(reply, key);
    if (list == nullptr || !list->is_array()) {
        list = reply.is_array() ? &reply : nullptr;
    }
    std::vector<Record> records;
    if (list != nullptr) {
        records.reserve(list->size());
        for (const platform::json::Value& element : *list) {
            if (auto record = read(element)) {
                records.push_back(std::move(*record));
            }
        }
    }
    return records;
}

}  // namespace halvoren::backend

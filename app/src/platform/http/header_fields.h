// The rules of a request's and a reply's header fields that every transfer follows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvoren::platform::http {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// The value of the first field named name (case-insensitive), if there is one.
std::optional<std::string> find_header(const HeaderFields& fields, std::string_view name);

// Tab is allowed; the other C0 controls and DEL cannot stand in a header value.
bool valid_header_value(std::string_view value);

// A Content-Length value, when it is one plain decimal number.
std::optional<std::uint64_t> content_length(std::string_view text);

// The statuses whose Location is followed.
inline bool is_followed_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace halvoren::platform::http

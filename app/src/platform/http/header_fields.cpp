/*
 * Header field helpers: a lookup compares both names after ASCII lower-casing and returns the
 * first match, and Content-Length parsing accepts only bare decimal digits.
 */
#include "platform/http/header_fields.h"

#include <algorithm>

#include "platform/http/text_decoding.h"

namespace halvoren::platform::http {

std::optional<std::string> find_header(const HeaderFields& fields, std::string_view name) {
    const std::string wanted = ascii_lower(name);
    for (const auto& [key, value] : fields) {
        if (ascii_lower(key) == wanted) {
            return value;
        }
    }
    return std::nullopt;
}

bool valid_header_value(std::string_view value) {
    return std::ranges::none_of(
        value, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

std::optional<std::uint64_t> content_length(std::string_view text) {
    // Nineteen digits always stay below 2^64, so the accumulation below cannot overflow; a sign, a
    // blank or a twentieth digit gives nullopt instead.
    if (text.empty() || text.size() > 19) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace halvoren::platform::http

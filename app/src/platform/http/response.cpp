/*
 * Reads a Response filled in by the transfer: header lookups go through find_header, and both body
 * readers first turn a failed read into body_error's kind before parsing JSON or decoding text by
 * the reply's Content-Type.
 */
#include "platform/http/header_fields.h"
#include "platform/http/http_client.h"
#include "platform/http/text_decoding.h"

namespace halvoren::platform::http {

std::optional<std::string> Response::header(std::string_view name) const {
    return find_header(headers_, name);
}

Error Response::body_error() const {
    // A time-out while reading counts as Decode, a hang-up or an oversize body as Body.
    return Error{.kind = body_timed_out_ ? ErrorKind::Decode : ErrorKind::Body, .url = {}};
}

std::expected<json::Value, Error> Response::json() const {
    if (body_failed_) {
        return std::unexpected(body_error());
    }
    auto value = json::parse(body_);
    if (!value) {
        return std::unexpected(Error{.kind = ErrorKind::Decode, .url = {}});
    }
    return std::move(*value);
}

std::expected<std::string, Error> Response::text() const {
    if (body_failed_) {
        return std::unexpected(body_error());
    }
    auto content_type = header("content-type");
    return decode_text(
        body_, content_type ? std::optional<std::string_view>(*content_type) : std::nullopt);
}

}  // namespace halvoren::platform::http

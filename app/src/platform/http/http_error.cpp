/*
 * Turns an Error into its message: a fixed phrase chosen by kind, with the URL appended only when
 * one was recorded.
 */
#include "platform/http/http_client.h"

namespace halvoren::platform::http {
namespace {

const char* phrase(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Builder:
            return "builder error";
        case ErrorKind::Request:
            return "error sending request";
        case ErrorKind::Redirect:
            return "error following redirect";
        case ErrorKind::Body:
            return "request or response body error";
        case ErrorKind::Decode:
            return "error decoding response body";
    }
    // Reached only for a value outside the five enumerators, since each case returns.
    return "error";
}

}  // namespace

std::string Error::text() const {
    std::string result = phrase(kind);
    // Errors made without a URL, such as builder_error's, end at the phrase.
    if (!url.empty()) {
        result += " for url (" + url + ")";
    }
    return result;
}

}  // namespace halvoren::platform::http

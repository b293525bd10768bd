// A Client's state over libcurl, shared by its transfer and its redirect loop.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

#include "platform/http/exchange_curl.h"
#include "platform/http/http_client.h"

namespace halvoren::platform::http {

struct Client::Impl {
    CURL* easy = nullptr;
    ClientOptions options;

    ~Impl() { curl_easy_cleanup(easy); }

    // One exchange without following redirects; its headers are due by deadline. A file
    // part's upload is bounded by its progress instead, and deadline is then set anew from
    // its end, for the hops that follow.
    std::expected<Response, Error> perform(const Request& request, const std::string& url,
                                           bool with_credential, Clock::time_point& deadline);
};

inline Error builder_error() {
    return Error{.kind = ErrorKind::Builder, .url = {}};
}

}  // namespace halvoren::platform::http

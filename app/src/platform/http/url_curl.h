// URLs parsed and resolved by curl's URL API, so that what we check is what curl sends.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

#include "platform/http/http_client.h"

namespace halvoren::platform::http {

struct UrlHandle {
    CURLU* handle = curl_url();
    UrlHandle() = default;
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;
    ~UrlHandle() { curl_url_cleanup(handle); }

    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const;
};

// The URL as sent, its query parameters appended, or nullopt when it cannot be used: not
// https, no host.
std::optional<std::string> request_url(const Request& request);

struct Origin {
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const UrlHandle& url);

}  // namespace halvoren::platform::http

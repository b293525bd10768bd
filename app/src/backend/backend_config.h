// Where back-end requests go and how their clients are built.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/http/http_client.h"

namespace halvoren::backend {

struct BackendConfig {
    // An https origin without a trailing slash; every endpoint path is appended to it.
    std::string base_url;
    // The file scan waits longer for each reply than the other commands.
    std::chrono::milliseconds scan_timeout{60'000};
    // Options of the fresh client that each command call builds.
    platform::http::ClientOptions client;
};

// The compiled-in back-end: `api_base_url` with the default client.
std::string_view api_base_url();
BackendConfig compiled_backend();

}  // namespace halvoren::backend

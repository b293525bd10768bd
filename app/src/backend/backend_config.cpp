/*
 * Turns the compiled-in build settings into the back-end configuration: the compiled base URL, and
 * a client with a 30-second time-out and the compiled extra CA file; scan_timeout keeps its
 * 60-second default.
 */
#include "backend/backend_config.h"

#include "build_config.h"

namespace halvoren::backend {

std::string_view api_base_url() {
    return build_config::api_base_url;
}

BackendConfig compiled_backend() {
    return {
        .base_url = std::string(api_base_url()),
        .client = {.timeout = std::chrono::seconds(30),
                   .extra_ca_file = std::string(build_config::extra_ca_file)},
    };
}

}  // namespace halvoren::backend

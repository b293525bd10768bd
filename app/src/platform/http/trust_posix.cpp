#include "platform/http/trust_curl.h"

namespace halvoren::platform::http {

void set_up_trust(CURL* easy, const std::string& extra_ca_file) {
    // The hashed folder is read certificate by certificate as needed; loading the whole
    // bundle file instead costs many times a request on every command.
    curl_easy_setopt(easy, CURLOPT_CAPATH, "/etc/ssl/certs");
    curl_easy_setopt(easy, CURLOPT_CAINFO, extra_ca_file.empty() ? nullptr : extra_ca_file.c_str());
}

}  // namespace halvoren::platform::http

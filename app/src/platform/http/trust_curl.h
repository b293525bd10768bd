// Which certificates a transfer trusts: the system's store, as each platform keeps it,
// and the extra file of test and demo builds.
#pragma once

#include <curl/curl.h>

#include <string>

namespace halvoren::platform::http {

// Sets the easy handle's trust; certificates are always verified.
void set_up_trust(CURL* easy, const std::string& extra_ca_file);

}  // namespace halvoren::platform::http

// UTF-8 checks and lossy decoding of bytes that come from outside: environment values,
// a child's output, a reply body.
#pragma once

#include <string>
#include <string_view>

namespace halvoren::platform::os {

// True when bytes is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// bytes with each ill-formed sequence (its maximal subpart, as Unicode recommends)
// replaced by U+FFFD; well-formed text comes back unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace halvoren::platform::os

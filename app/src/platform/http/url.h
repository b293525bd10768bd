// What a URL's text must become before it is sent, and what an escaped path stands for.
#pragma once

#include <string>
#include <string_view>

namespace halvoren::platform::http {

// Bytes that can never stand raw in a request line (blanks, controls, quotes, angle and
// curly brackets, backquotes, non-ASCII) are percent-encoded, as browsers do; a path piece
// such as a job id then arrives whole instead of breaking the request. Every other byte,
// a '%' included, is kept.
std::string encode_unsafe_bytes(std::string_view url);

// Text that comes from elsewhere (a job id of the back-end) as exactly one path segment:
// it cannot add segments, a query or a fragment. Letters, digits and RFC 3986's other
// segment characters stay as they are, except in "." and "..", which are encoded whole;
// every other byte is percent-encoded. Ordinary ids pass unchanged.
std::string encode_path_segment(std::string_view text);

// Each "%" with two hex digits becomes the byte they name; a malformed escape stays as
// written.
std::string percent_decode(std::string_view text);

}  // namespace halvoren::platform::http

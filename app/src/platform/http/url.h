// What a URL's text must become before it is sent.
#pragma once

#include <string>
#include <string_view>

namespace halvoren::platform::http {

// Bytes that can never stand raw in a request line (blanks, controls, quotes, angle and
// curly brackets, backquotes, non-ASCII) are percent-encoded, as browsers do; a path piece
// such as a job id then arrives whole instead of breaking the request. Every other byte,
// a '%' included, is kept.
std::string encode_unsafe_bytes(std::string_view url);

}  // namespace halvoren::platform::http

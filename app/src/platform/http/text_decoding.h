// Turning a reply body into UTF-8 text the way browsers do for the encodings we meet.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvoren::platform::http {

// A leading byte-order mark (UTF-8, UTF-16LE, UTF-16BE) picks the encoding and is dropped;
// otherwise the charset of content_type applies, UTF-8 when it names none or an unknown
// one. Malformed sequences become U+FFFD. Labels follow the WHATWG Encoding Standard, so
// "iso-8859-1", "latin1" and "us-ascii" all mean windows-1252.
std::string decode_text(std::string_view bytes, std::optional<std::string_view> content_type);

// The charset parameter of a Content-Type value, lower-cased and unquoted, if any.
std::optional<std::string> charset_of(std::string_view content_type);

// ASCII letters lower-cased, every other byte as it is: for header names and labels.
std::string ascii_lower(std::string_view text);

}  // namespace halvoren::platform::http

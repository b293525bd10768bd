#include "platform/http/url.h"

namespace halvoren::platform::http {

std::string encode_unsafe_bytes(std::string_view url) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(url.size());
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
            c == '}') {
            result += '%';
            result += hex[c >> 4];
            result += hex[c & 15];
        } else {
            result += static_cast<char>(c);
        }
    }
    return result;
}

}  // namespace halvoren::platform::http

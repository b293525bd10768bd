/*
 * Percent-encoding and decoding of URL text. One template copies each byte that a predicate
 * accepts and writes every other byte as '%' followed by two upper-case hex digits. The two
 * encoders differ only in the predicate they pass. Decoding reverses any well-formed escape,
 * whatever the case of its digits.
 */
#include "platform/http/url.h"

namespace halvoren::platform::http {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

template <typename Keep>
std::string percent_encode(std::string_view text, Keep keep) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (keep(byte)) {
            out += c;
        } else {
            out += '%';
            // High nibble first, then low: byte 0xC3 gives "%C3", and a space gives "%20".
            out += hex_digits[byte >> 4];
            out += hex_digits[byte & 0x0F];
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string encode_unsafe_bytes(std::string_view url) {
    return percent_encode(url, [](unsigned char c) {
        return c > 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>' && c != '`' && c != '{' &&
               c != '}';
    });
}

std::string encode_path_segment(std::string_view text) {
    static constexpr std::string_view segment_marks = "-._~!$&'()*+,;=:@";
    // A segment that is wholly "." or ".." would be resolved away, so even its dots are encoded:
    // ".." becomes "%2E%2E".
    const bool dot_segment = text == "." || text == "..";
    return percent_encode(text, [&](unsigned char c) {
        const bool alphanumeric =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        return alphanumeric ||
               (!dot_segment && segment_marks.find(static_cast<char>(c)) != std::string_view::npos);
    });
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so "%4" at the end, or "%zz", falls through and is
        // copied as written.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                // Skips the two digits consumed; the loop's own increment passes the '%'.
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace halvoren::platform::http

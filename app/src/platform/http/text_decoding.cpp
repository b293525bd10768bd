/*
 * Decodes reply bodies to UTF-8: decode_text picks an encoding from a byte-order mark, else from
 * the charset that charset_of pulls out of Content-Type and encoding_for_label maps, then hands
 * the bytes to a UTF-16, windows-1252 or lossy UTF-8 decoder. Each decoder writes code points
 * through append_utf8 and puts U+FFFD where it cannot decode. ascii_lower normalises header names
 * and labels for the case-insensitive matches here and in header lookup.
 */
#include "platform/http/text_decoding.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/os/utf8.h"

namespace halvoren::platform::http {
namespace {

enum class Encoding { Utf8, Utf16Le, Utf16Be, Windows1252 };

constexpr char32_t replacement = 0xFFFD;

// Encodes one code point in one to four UTF-8 bytes; e.g. U+00E9 gives 0xC3 (0xC0 | 0xE9 >> 6)
// then 0xA9 (0x80 | 0x29).
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Reads 16-bit units two bytes at a time, holding a high surrogate in lead until the next unit
// shows whether it is paired.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size());
    std::optional<char32_t> lead;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        auto b0 = static_cast<unsigned char>(bytes[i]);
        auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        char32_t unit = big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
        if (lead) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // E.g. lead 0xD83D with 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                append_utf8(out, 0x10000 + ((*lead - 0xD800) << 10) + (unit - 0xDC00));
                lead.reset();
                continue;
            }
            // An unpaired high surrogate becomes U+FFFD, and the unit after it falls through to be
            // decoded on its own.
            append_utf8(out, replacement);
            lead.reset();
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            lead = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            append_utf8(out, replacement);
        } else {
            append_utf8(out, unit);
        }
    }
    // A high surrogate left at the end, or an odd last byte (three bytes leave i at 2), adds one
    // U+FFFD.
    if (lead || i < bytes.size()) {
        append_utf8(out, replacement);
    }
    return out;
}

// windows-1252 differs from ISO-8859-1 only in 0x80..0x9F.
constexpr std::array<char16_t, 32> windows_1252_high = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::string decode_windows_1252(std::string_view bytes) {
    std::string out;
    // Bytes below 0x80 take one UTF-8 byte and the rest two or three, so twice the input is a
    // first guess that may still grow.
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        // Only 0x80..0x9F go through the table, indexed from 0; every other byte is its own code
        // point.
        append_utf8(out, b >= 0x80 && b <= 0x9F ? windows_1252_high[b - 0x80] : b);
    }
    return out;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f";
    auto start = text.find_first_not_of(blanks);
    if (start == std::string_view::npos) {
        return {};
    }
    // find_last_not_of gives an index, so the length is last - start + 1: '  a b ' keeps 'a b'
    // (start 2, last 4, length 3).
    return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

std::optional<Encoding> encoding_for_label(std::string_view label) {
    static constexpr std::string_view utf8[] = {
        "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"};
    static constexpr std::string_view utf16le[] = {
        "csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"};
    static constexpr std::string_view utf16be[] = {"unicodefffe", "utf-16be"};
    static constexpr std::string_view windows_1252[] = {
        "ansi_x3.4-1968", "ascii",           "cp1252",     "cp819",     "csisolatin1",
        "ibm819",         "iso-8859-1",      "iso-ir-100", "iso8859-1", "iso88591",
        "iso_8859-1",     "iso_8859-1:1987", "l1",         "latin1",    "us-ascii",
        "windows-1252",   "x-cp1252"};
    // Labels are matched after trimming and lower-casing, so ' Latin1 ' is windows-1252; an
    // unlisted label gives nullopt.
    std::string name = ascii_lower(trim(label));
    auto in = [&](const auto& labels) {
        return std::ranges::find(labels, name) != std::end(labels);
    };
    if (in(utf8)) {
        return Encoding::Utf8;
    }
    if (in(utf16le)) {
        return Encoding::Utf16Le;
    }
    if (in(utf16be)) {
        return Encoding::Utf16Be;
    }
    if (in(windows_1252)) {
        return Encoding::Windows1252;
    }
    return std::nullopt;
}

}  // namespace

// Walks the ';'-separated parameters after the media type and returns the first one named charset;
// a parameter without '=' is skipped.
std::optional<std::string> charset_of(std::string_view content_type) {
    constexpr auto npos = std::string_view::npos;
    std::size_t at = content_type.find(';');
    while (at != npos) {
        ++at;
        std::size_t equals = content_type.find('=', at);
        std::size_t semicolon = content_type.find(';', at);
        if (equals == npos || (semicolon != npos && semicolon < equals)) {
            at = semicolon;
            continue;
        }
        std::string name = ascii_lower(trim(content_type.substr(at, equals - at)));
        std::size_t value_at = content_type.find_first_not_of(" \t", equals + 1);
        std::string value;
        // A quoted value runs to the closing quote, a backslash taking the next character as it
        // is, so charset="UTF-8" gives utf-8; the scan resumes at the first ';' after it.
        if (value_at != npos && content_type[value_at] == '"') {
            std::size_t i = value_at + 1;
            for (; i < content_type.size() && content_type[i] != '"'; ++i) {
                if (content_type[i] == '\\' && i + 1 < content_type.size()) {
                    ++i;
                }
                value += content_type[i];
            }
            at = content_type.find(';', i);
        } else {
            // An unquoted value runs to the next ';' and is trimmed.
            value = std::string(trim(content_type.substr(
                equals + 1, semicolon == npos ? npos : semicolon - equals - 1)));
            at = semicolon;
        }
        if (name == "charset") {
            return ascii_lower(value);
        }
    }
    return std::nullopt;
}

std::string decode_text(std::string_view bytes, std::optional<std::string_view> content_type) {
    // A byte-order mark outranks any declared charset and is stripped before decoding.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return os::decode_utf8_lossy(bytes.substr(3));
    }
    if (bytes.starts_with("\xFF\xFE")) {
        return decode_utf16(bytes.substr(2), false);
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return decode_utf16(bytes.substr(2), true);
    }
    Encoding encoding = Encoding::Utf8;
    if (content_type) {
        if (auto charset = charset_of(*content_type)) {
            // An unknown label falls back to UTF-8, as does a Content-Type with no charset.
            encoding = encoding_for_label(*charset).value_or(Encoding::Utf8);
        }
    }
    switch (encoding) {
        case Encoding::Utf16Le:
            return decode_utf16(bytes, false);
        case Encoding::Utf16Be:
            return decode_utf16(bytes, true);
        case Encoding::Windows1252:
            return decode_windows_1252(bytes);
        case Encoding::Utf8:
            break;
    }
    return os::decode_utf8_lossy(bytes);
}

std::string ascii_lower(std::string_view text) {
    std::string result(text);
    // Bytes of 0x80 and above are left alone, so UTF-8 in a name passes through unchanged.
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

}  // namespace halvoren::platform::http

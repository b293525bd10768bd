/*
 * Validates and repairs UTF-8 with one shared step that measures the sequence starting at a given
 * byte. Validation stops at the first ill-formed sequence. Lossy decoding writes one U+FFFD for it
 * and skips the bytes that step marked bad.
 */
#include "platform/os/utf8.h"

#include <cstddef>

namespace halvoren::platform::os {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at bytes[i], or 0 with *bad set to the length of
// the maximal subpart to replace (at least 1).
std::size_t sequence_length(std::string_view bytes, std::size_t i, std::size_t* bad) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(i);
    *bad = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Leads 0xC0 and 0xC1 (overlong two-byte forms), 0xF5 and above, and lone continuation bytes
    // 0x80 to 0xBF all fall to the last branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) {
            low = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // A truncated sequence counts every byte present as one bad part: "\xE2\x82" at the end
        // becomes a single U+FFFD.
        if (i + k >= bytes.size()) {
            *bad = k;
            return 0;
        }
        const unsigned char c = byte(i + k);
        // Only the second byte has the narrowed range; later ones may be any continuation byte.
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (c < lo || c > hi) {
            *bad = k;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t n = sequence_length(bytes, i, &bad);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t n = sequence_length(bytes, i, &bad);
        if (n == 0) {
            // Example: "\xED\xA0\x80" fails at its second byte with bad 1, then A0 and 80 each
            // fail alone, giving three U+FFFD.
            out += replacement;
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace halvoren::platform::os

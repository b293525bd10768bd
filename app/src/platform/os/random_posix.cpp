/*
 * Fills a buffer from getrandom, which may return fewer bytes than asked, and turns each byte into
 * two hex digits.
 */
#include "platform/os/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace halvoren::platform::os {

std::optional<std::string> random_hex(std::size_t bytes) {
    std::vector<std::uint8_t> raw(bytes);
    std::size_t filled = 0;
    while (filled < raw.size()) {
        const ssize_t got = ::getrandom(raw.data() + filled, raw.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            return std::nullopt;
        }
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * raw.size());
    for (const std::uint8_t b : raw) {
        // The high nibble comes first: the byte 0x3A becomes "3a".
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    return hex;
}

}  // namespace halvoren::platform::os

// Random names and keys from the system's random source.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace halvoren::platform::os {

// That many bytes from the system's random source as lower-case hex, two digits a byte;
// nothing when the system has no randomness to give.
std::optional<std::string> random_hex(std::size_t bytes);

}  // namespace halvoren::platform::os

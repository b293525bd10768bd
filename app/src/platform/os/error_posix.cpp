#include "platform/os/error.h"

#include <cstring>

namespace halvoren::platform::os {

std::string error_text(int errnum) {
    char buffer[256];
    // The GNU strerror_r returns the message, which may or may not be in buffer.
    const char* message = strerror_r(errnum, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace halvoren::platform::os

/*
 * Blocks the calling thread through the standard library's sleep.
 */
#include "platform/os/sleep.h"

#include <thread>

namespace halvoren::platform::os {

void sleep_for(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

}  // namespace halvoren::platform::os

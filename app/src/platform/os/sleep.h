// Pausing the calling thread; passed in where a command waits, so tests need not wait.
#pragma once

#include <chrono>
#include <functional>

namespace halvoren::platform::os {

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Sleeps the calling thread for the whole duration.
void sleep_for(std::chrono::milliseconds duration);

}  // namespace halvoren::platform::os

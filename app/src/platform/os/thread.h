// Running one task on a thread of its own with a given stack size.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace halvoren::platform::os {

// Runs task on a new thread named name (at most 15 bytes) with a stack of stack_bytes,
// and waits for it. Fails with the system's error text when the thread cannot start.
std::expected<void, std::string> run_on_thread(const std::string& name, std::size_t stack_bytes,
                                               std::function<void()> task);

}  // namespace halvoren::platform::os

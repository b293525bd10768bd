// Waiting for something the test cannot be told about: polled until it holds or the bound
// passes.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace halvoren::test_support {

inline bool eventually(const std::function<bool()>& check,
                       std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (check()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace halvoren::test_support

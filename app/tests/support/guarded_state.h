// Reaching into a Guarded value from a test: poisoning it the way a real failure would,
// and looking at the value past the lock's refusal.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "state/guarded.h"

namespace halvoren::state::testing {

struct Peek {
    // The value as it stands, poisoned or not.
    template <typename T>
    static T value(const Guarded<T>& guarded) {
        std::lock_guard lock(guarded.mutex_);
        return guarded.value_;
    }
};

// Fails a task while it holds the lock, which poisons it for good.
template <typename T>
void poison(Guarded<T>& guarded) {
    EXPECT_THROW(
        (void)guarded.access([](T&) { throw std::runtime_error("failed under the lock"); }),
        std::runtime_error);
}

}  // namespace halvoren::state::testing

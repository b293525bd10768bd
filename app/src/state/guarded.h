// State that outlives a command: a value behind a lock that a failure under it poisons.
#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace halvoren::state {

namespace testing {
struct Peek;
}

// What every operation on a poisoned lock reports after its owner's prefix.
inline constexpr std::string_view poisoned_lock_text = "poisoned lock: another task failed inside";

// "{prefix}: poisoned lock: another task failed inside".
inline std::string poisoned_error(std::string_view prefix) {
    std::string text(prefix);
    text += ": ";
    text += poisoned_lock_text;
    return text;
}

// One value and the lock that guards every access to it. A task that ends by throwing
// while it holds the lock may have left the value half changed, so the lock stays poisoned
// from then on: every later access fails with the owner's text and the value is kept as
// the failed task left it.
template <typename T>
class Guarded {
  public:
    // prefix names the lock in its error text, as "Token lock poisoned".
    explicit Guarded(std::string_view prefix, T value = T{})
        : prefix_(prefix), value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Runs task on the value with the lock held and returns what it returns; the task does
    // not run when the lock is poisoned. An exception of the task passes on.
    template <typename Task>
    auto access(Task&& task) {
        return run(value_, std::forward<Task>(task));
    }
    template <typename Task>
    auto access(Task&& task) const {
        return run(value_, std::forward<Task>(task));
    }

    std::string error() const { return poisoned_error(prefix_); }

  private:
    friend struct testing::Peek;

    template <typename Value, typename Task>
    auto run(Value& value, Task&& task) const
        -> std::expected<std::invoke_result_t<Task, Value&>, std::string> {
        std::lock_guard lock(mutex_);
        if (poisoned_) {
            return std::unexpected(error());
        }
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Task, Value&>>) {
                std::forward<Task>(task)(value);
                return {};
            } else {
                return std::forward<Task>(task)(value);
            }
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

    std::string_view prefix_;
    mutable std::mutex mutex_;
    mutable bool poisoned_ = false;
    T value_;
};

}  // namespace halvoren::state

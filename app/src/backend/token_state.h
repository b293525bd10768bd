// The access token of the signed-in user, held in memory only.
#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace halvoren::backend {

// The text every operation on a poisoned lock reports after its own prefix.
inline constexpr const char* poisoned_lock_text = "poisoned lock: another task failed inside";

class TokenState {
  public:
    // Replaces any held token (login).
    std::expected<void, std::string> replace(std::string token);
    // Removes the held token, if any (logout).
    std::expected<void, std::string> clear();
    // A copy of the held token, or "Not authenticated".
    std::expected<std::string, std::string> copy() const;

    // Runs task while holding the lock; a task that throws poisons the lock for the rest
    // of the run, as an operation that fails while holding it would.
    void with_lock(const std::function<void(std::optional<std::string>&)>& task);

  private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;
    std::optional<std::string> token_;
};

// The one process-wide token state.
TokenState& token_state();

// "Token lock poisoned: {e}".
std::string token_lock_error();

// A copy of the access token, or "Not authenticated" / "Token lock poisoned: {e}".
std::expected<std::string, std::string> require_token();

}  // namespace halvoren::backend

#include "backend/token_state.h"

namespace halvoren::backend {

std::string token_lock_error() {
    return std::string("Token lock poisoned: ") + poisoned_lock_text;
}

std::expected<void, std::string> TokenState::replace(std::string token) {
    std::lock_guard lock(mutex_);
    if (poisoned_) {
        return std::unexpected(token_lock_error());
    }
    token_ = std::move(token);
    return {};
}

std::expected<void, std::string> TokenState::clear() {
    std::lock_guard lock(mutex_);
    if (poisoned_) {
        return std::unexpected(token_lock_error());
    }
    token_.reset();
    return {};
}

std::expected<std::string, std::string> TokenState::copy() const {
    std::lock_guard lock(mutex_);
    if (poisoned_) {
        return std::unexpected(token_lock_error());
    }
    if (!token_) {
        return std::unexpected(std::string("Not authenticated"));
    }
    return *token_;
}

void TokenState::with_lock(const std::function<void(std::optional<std::string>&)>& task) {
    std::lock_guard lock(mutex_);
    try {
        task(token_);
    } catch (...) {
        poisoned_ = true;
        throw;
    }
}

TokenState& token_state() {
    static TokenState state;
    return state;
}

std::expected<std::string, std::string> require_token() {
    return token_state().copy();
}

}  // namespace halvoren::backend

/*
 * Implements each TokenState operation as a single call of access, so the lock is held only for
 * one assignment, reset or copy, and access's error is returned as it comes.
 */
#include "backend/token_state.h"

namespace halvoren::backend {

using Token = std::optional<std::string>;

std::string token_lock_error() {
    return state::poisoned_error(token_lock_prefix);
}

std::expected<void, std::string> TokenState::replace(std::string token) {
    return access([&](Token& held) { held = std::move(token); });
}

std::expected<void, std::string> TokenState::clear() {
    return access([](Token& held) { held.reset(); });
}

std::expected<std::string, std::string> TokenState::copy() const {
    // The optional is copied under the lock and tested afterwards, so the "Not authenticated" text
    // is built with the lock released.
    auto held = access([](const Token& token) { return token; });
    if (!held) {
        return std::unexpected(held.error());
    }
    if (!*held) {
        return std::unexpected(std::string("Not authenticated"));
    }
    return std::move(**held);
}

std::expected<std::string, std::string> require_token(const TokenState& tokens) {
    return tokens.copy();
}

}  // namespace halvoren::backend

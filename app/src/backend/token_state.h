// The access token of the signed-in user, held in memory only.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "state/guarded.h"

namespace halvoren::backend {

inline constexpr std::string_view token_lock_prefix = "Token lock poisoned";

// "Token lock poisoned: {e}".
std::string token_lock_error();

// The token, or none while nobody is signed in. Each operation takes the lock for one
// copy, replacement or removal and nothing else.
class TokenState : public state::Guarded<std::optional<std::string>> {
  public:
    TokenState() : Guarded(token_lock_prefix) {}

    // Replaces any held token (login).
    std::expected<void, std::string> replace(std::string token);
    // Removes the held token, if any (logout).
    std::expected<void, std::string> clear();
    // A copy of the held token, or "Not authenticated".
    std::expected<std::string, std::string> copy() const;
};

// A copy of the access token, or "Not authenticated" / "Token lock poisoned: {e}".
std::expected<std::string, std::string> require_token(const TokenState& tokens);

}  // namespace halvoren::backend

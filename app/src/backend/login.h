// Signing in and out: the token comes from the back-end and lives only in token_state.
#pragma once

#include <expected>
#include <string>

#include "backend/backend_config.h"
#include "backend/token_state.h"
#include "platform/json/json.h"

namespace halvoren::backend {

struct LoginResult {
    std::string access_token;
    std::string tier;
    std::string email;
};

// Sends e-mail address and password to the back-end and keeps the access token it issues,
// in place of any held one. The password goes into the request body and nowhere else.
std::expected<LoginResult, std::string> login(const BackendConfig& config, TokenState& tokens,
                                              const std::string& email,
                                              const std::string& password);

// {"access_token":…,"tier":…,"email":…}, in that order.
platform::json::Value write_login_result(const LoginResult& result);

// Forgets the access token; the back-end is not told.
std::expected<void, std::string> logout(TokenState& tokens);

}  // namespace halvoren::backend

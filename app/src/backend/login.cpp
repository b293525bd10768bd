/*
 * Signs in by POSTing the credentials as a JSON body. The token is stored only after a successful
 * reply that parses and carries access_token, so any failure leaves a previously held token as it
 * was. The reply's tier and email are optional and fall back to "free" and to the e-mail that was
 * given. write_login_result turns the result into JSON for the page, and logout only clears the
 * stored token.
 */
#include "backend/login.h"

#include "backend/backend_request.h"

namespace halvoren::backend {

namespace json = platform::json;

std::expected<LoginResult, std::string> login(const BackendConfig& config, TokenState& tokens,
                                              const std::string& email,
                                              const std::string& password) {
    auto client = build_client(config);
    if (!client) {
        return std::unexpected(client.error());
    }
    json::Value body = json::Value::object();
    body["email"] = email;
    body["password"] = password;
    auto request = endpoint_request(config, "POST", "/api/v1/auth/login");
    request.json_body = json::dump(body);
    // Requested so that, on a failed status, the reply's text is still available to quote in the
    // error below.
    request.keep_body_on_failure = true;

    auto response = send(*client, request);
    if (!response) {
        return std::unexpected(response.error());
    }
    if (!response->success()) {
        // When text() gives nothing, the quote is empty, so a 401 reads "Login failed (401): ".
        return std::unexpected(status_error("Login failed", response->status()) + ": " +
                               quoted_body(response->text().value_or(std::string())));
    }
    auto reply = response->json();
    if (!reply) {
        return std::unexpected("Failed to parse response: " + reply.error().text());
    }
    auto token = json::get_string(*reply, "access_token");
    if (!token) {
        return std::unexpected(std::string("Response missing access_token"));
    }
    LoginResult result{
        .access_token = std::move(*token),
        .tier = json::get_string(*reply, "tier").value_or("free"),
        .email = json::get_string(*reply, "email").value_or(email),
    };
    // Storing the token is the last step, so nothing earlier can fail after the held token has
    // been replaced; a lock error here still fails the login.
    if (auto stored = tokens.replace(result.access_token); !stored) {
        return std::unexpected(stored.error());
    }
    return result;
}

json::Value write_login_result(const LoginResult& result) {
    json::Value value = json::Value::object();
    value["access_token"] = result.access_token;
    value["tier"] = result.tier;
    value["email"] = result.email;
    return value;
}

std::expected<void, std::string> logout(TokenState& tokens) {
    return tokens.clear();
}

}  // namespace halvoren::backend

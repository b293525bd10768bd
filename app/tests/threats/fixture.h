// What the integration tests of the threat services share: the local back-end over TLS
// and a token state of the test's own, signed in at start.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "backend/backend_config.h"
#include "backend/token_state.h"
#include "devtools/backend/test_backend.h"
#include "support/backend_fixture.h"

namespace halvoren::threats::testing {

inline backend::BackendConfig config_for(const std::string& base_url) {
    return ::halvoren::test_support::config_for(base_url, std::chrono::seconds(10));
}

using ::halvoren::test_support::reply;
using ::halvoren::test_support::unreachable_base_url;

// The error text of a result, or a marker that cannot be mistaken for one.
template <typename T>
std::string error_of(const std::expected<T, std::string>& result) {
    return result ? std::string("<succeeded>") : result.error();
}

class SignedIn : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(tokens.replace("tok-1")); }

    backend::BackendConfig config() const { return config_for(server.base_url()); }

    backend::TokenState tokens;
    devtools::TestBackend server;
};

}  // namespace halvoren::threats::testing

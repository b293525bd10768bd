// A test back-end, the settings of the commands that talk to it, and a token state of the
// test's own, signed out at start.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "backend/backend_config.h"
#include "backend/token_state.h"
#include "devtools/backend/test_backend.h"

namespace halvoren::test_support {

// A port of loopback on which nothing listens.
inline int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The base URL of a back-end that is not there: nothing listens on its port.
inline std::string unreachable_base_url() {
    return "https://localhost:" + std::to_string(closed_port());
}

// A reply of that status, body and headers, sent at once and whole.

inline devtools::ScriptedReply reply(
    int status, std::string body = {},
    std::vector<std::pair<std::string, std::string>> headers = {}) {
    devtools::ScriptedReply result;
    result.status = status;
    result.body = std::move(body);
    result.headers = std::move(headers);
    return result;
}

inline backend::BackendConfig config_for(
    const std::string& base_url, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    backend::BackendConfig config;
    config.base_url = base_url;
    config.client.timeout = timeout;
    config.client.extra_ca_file = devtools::TestBackend::certificate_file();
    return config;
}

class BackendTest : public ::testing::Test {
  protected:
    void sign_in_as(std::string token) {
        ASSERT_TRUE(tokens.replace(std::move(token)).has_value());
    }

    backend::TokenState tokens;
    devtools::TestBackend server;
    backend::BackendConfig config = config_for(server.base_url());
};

}  // namespace halvoren::test_support

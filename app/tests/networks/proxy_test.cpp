// Sign-in through a real CONNECT proxy that the proxy variables name, as libcurl programs
// honour them. The proxy's own answers are never taken for the back-end's: a tunnel it
// refuses is a failure to send, with the same text as a back-end that cannot be reached.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "backend/login.h"
#include "networks/servers.h"
#include "support/backend_fixture.h"
#include "support/host.h"

namespace halvoren::networks {
namespace {

using devtools::TestBackend;
using test_support::config_for;
using test_support::reply;

constexpr const char* login_path = "/api/v1/auth/login";

std::expected<backend::LoginResult, std::string> sign_in(const backend::BackendConfig& config) {
    backend::TokenState tokens;
    return backend::login(config, tokens, "me@example.com", "pw");
}

std::string network_error(const TestBackend& server) {
    return "Network error: error sending request for url (" + server.base_url() + login_path + ")";
}

std::unique_ptr<Tinyproxy> proxy_with(const TinyproxyOptions& options) {
    auto started = Tinyproxy::start(options);
    if (!started) {
        ADD_FAILURE() << started.error();
        return nullptr;
    }
    return std::move(*started);
}

class ConnectProxy : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server_program("tinyproxy") && !test_support::in_ci()) {
            GTEST_SKIP() << "tinyproxy is not installed (scripts/setup installs it)";
        }
    }
};

TEST_F(ConnectProxy, SignInGoesThroughTheProxyTheVariablesName) {
    TestBackend server;
    server.reply("POST", login_path, reply(200, R"({"access_token":"t"})"));
    auto proxy = proxy_with({});
    ASSERT_TRUE(proxy);
    const std::string tunnel = "CONNECT localhost:" + std::to_string(server.port());

    for (const char* variable : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
        ProxyEnvironment environment({{variable, proxy->url()}});
        auto result = sign_in(config_for(server.base_url()));
        ASSERT_TRUE(result.has_value()) << variable << ": " << result.error();
        EXPECT_EQ(result->access_token, "t");
    }
    EXPECT_EQ(proxy->connect_requests(), std::vector<std::string>(3, tunnel));
    {
        // The host that no_proxy names is reached directly.
        ProxyEnvironment environment({{"https_proxy", proxy->url()}, {"no_proxy", "localhost"}});
        auto result = sign_in(config_for(server.base_url()));
        ASSERT_TRUE(result.has_value()) << result.error();
    }
    EXPECT_EQ(proxy->connect_requests().size(), 3u);
    EXPECT_EQ(server.received().size(), 4u);
}

TEST_F(ConnectProxy, ATunnelTheProxyRefusesIsAFailureToSend) {
    TestBackend server;
    server.reply("POST", login_path, reply(200, R"({"access_token":"t"})"));
    const struct {
        const char* what;
        TinyproxyOptions options;
        std::string user_info;
    } cases[] = {
        // 407 from the proxy
        {"credentials asked for and none given",
         {.basic_auth = "agent s3cret", .connect_port = std::nullopt},
         ""},
        // a wrong proxy password must not read as a wrong account password
        {"a wrong proxy password",
         {.basic_auth = "agent s3cret", .connect_port = std::nullopt},
         "agent:wrong"},
        // 403 from the proxy
        {"the back-end's port refused", {.basic_auth = std::nullopt, .connect_port = 443}, ""},
    };
    for (const auto& c : cases) {
        auto proxy = proxy_with(c.options);
        ASSERT_TRUE(proxy) << c.what;
        ProxyEnvironment environment({{"https_proxy", proxy->url(c.user_info)}});
        EXPECT_EQ(sign_in(config_for(server.base_url())).error(), network_error(server)) << c.what;
        EXPECT_EQ(proxy->connect_requests().size(), 1u) << c.what;
    }
    EXPECT_TRUE(server.received().empty());

    // The same proxy lets through whoever gives its credentials.
    auto guarded = proxy_with({.basic_auth = "agent s3cret", .connect_port = std::nullopt});
    ASSERT_TRUE(guarded);
    ProxyEnvironment environment({{"https_proxy", guarded->url("agent:s3cret")}});
    auto result = sign_in(config_for(server.base_url()));
    EXPECT_TRUE(result.has_value()) << result.error();
}

// Once the proxy has opened the tunnel, what fails behind it fails as without a proxy: a
// certificate the program does not trust (as an intercepting proxy's would be) and a
// back-end that does not answer within the time-out.
TEST_F(ConnectProxy, FailuresBehindTheTunnelReadAsWithoutAProxy) {
    TestBackend::Options untrusted_options;
    untrusted_options.cert_file = HALVOREN_UNTRUSTED_CERT;
    untrusted_options.key_file = HALVOREN_UNTRUSTED_KEY;
    TestBackend untrusted(untrusted_options);
    untrusted.reply("POST", login_path, reply(200, R"({"access_token":"t"})"));
    TestBackend silent;
    devtools::ScriptedReply never;
    never.never_answer = true;
    silent.reply("POST", login_path, never);
    auto proxy = proxy_with({});
    ASSERT_TRUE(proxy);

    for (const TestBackend* server : {&untrusted, &silent}) {
        const auto config = config_for(server->base_url(), std::chrono::seconds(2));
        const std::string direct = sign_in(config).error();
        EXPECT_EQ(direct, network_error(*server));
        ProxyEnvironment environment({{"https_proxy", proxy->url()}});
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(sign_in(config).error(), direct);
        // The one time-out of the request, not a second one after the tunnel.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    }
    EXPECT_EQ(proxy->connect_requests().size(), 2u);
}

}  // namespace
}  // namespace halvoren::networks

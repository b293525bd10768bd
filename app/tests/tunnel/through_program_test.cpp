// Once through the whole program: its page calls connect_vpn and disconnect_vpn, the
// program downloads the configuration from the local back-end (on the port the test build
// calls, free in our own network namespace) and runs the real stand-in beside itself,
// which brings a real tunnel to the peer up and down.
#include <nlohmann/json.hpp>

#include "bridge/driven_program.h"
#include "test_backend.h"
#include "tunnel_fixture.h"

namespace halvoren::tunnel_test {
namespace {

using nlohmann::json;
using test_support::DrivenProgram;

// Builds a reply with the given body and marks it as JSON only when asked; the status stays at
// ScriptedReply's default.
devtools::ScriptedReply answer(std::string body, bool json_body = false) {
    devtools::ScriptedReply reply;
    reply.body = std::move(body);
    if (json_body) {
        reply.headers = {{"Content-Type", "application/json"}};
    }
    return reply;
}

TEST(ThroughTheProgram, ThePageConnectsAndDisconnectsARealTunnel) {
    // Skips where the namespaces or the real tools are missing, but fails instead when CI is set.
    REQUIRE_TUNNEL_SETUP(missing_real_wireguard());
    auto peer = Peer::start();
    ASSERT_TRUE(peer) << peer.error();
    auto keys = key_pair();
    ASSERT_TRUE(keys) << keys.error();
    ASSERT_TRUE(peer->allow(keys->second, "10.99.0.2/32"));

    devtools::TestBackend::Options options;
    // The program under test calls its back-end on this port.
    options.port = 18443;
    devtools::TestBackend backend(options);
    backend.reply(
        "POST", "/api/v1/auth/login",
        answer(R"({"access_token":"tok-tunnel","tier":"pro","email":"a@halvoren.test"})", true));
    backend.reply(
        "GET", "/api/v1/vpn/keys/7/config",
        answer("[Interface]\r\nPrivateKey = " + keys->first +
               "\r\nAddress = 10.99.0.2/32\r\n\r\n[Peer]\r\nPublicKey = " + peer->public_key() +
               "\r\nEndpoint = 192.168.77.1:51820\r\nAllowedIPs = 10.99.0.0/24\r\n"));
    // The snapshot is taken before the program starts, so it can be compared once the program and
    // tunnel have ended.
    const std::string before = system_snapshot();

    auto started = DrivenProgram::start("Halvoren", test_support::halvoren_binary());
    ASSERT_TRUE(started) << started.error();
    auto& driver = (*started)->driver();
    // The page counts as ready once the document has loaded and the page bridge exposes invoke. A
    // failing script is passed to wait_until as an error rather than counted as not ready.
    ASSERT_TRUE(driver.wait_until(
        [&]() -> test_support::Result<bool> {
            auto ready = driver.execute(
                "return document.readyState === 'complete' &&"
                " typeof (window.__HALVOREN__ || {}).invoke === 'function';");
            if (!ready) {
                return std::unexpected(ready.error());
            }
            return ready->is_boolean() && ready->get<bool>();
        },
        std::chrono::seconds(60)));
    // A call that cannot reach the page records a failure and gives null. A call the page rejects
    // still gives its value, so the checks that follow show it.
    const auto call = [&](const std::string& name, json args) -> json {
        auto outcome = driver.invoke(name, std::move(args));
        if (!outcome) {
            ADD_FAILURE() << name << ": " << outcome.error().text();
            return nullptr;
        }
        EXPECT_TRUE(outcome->ok) << name << ": " << outcome->value.dump() << "\n" << driver.log();
        return outcome->value;
    };

    call("login", {{"email", "a@halvoren.test"}, {"password", "secret"}});
    // The second round connects while already connected, and it must still succeed and leave
    // exactly one vpn link, as counted by grep -c.
    for (int connect = 0; connect < 2; ++connect) {
        EXPECT_EQ(call("connect_vpn", {{"deviceId", 7}}), nullptr);
        EXPECT_TRUE(eventually([] {
            return sh("ping -c 1 -W 1 10.99.0.1 >/dev/null").has_value();
        })) << "no answer through the tunnel";
        EXPECT_EQ(*sh("ip -o link | grep -c ': vpn:'"), "1\n");
    }
    EXPECT_EQ(call("get_vpn_status", json::object()),
              json::parse(R"({"connected":true,"server":"US East — New York"})"));

    // The second disconnect, with no tunnel up, must also succeed and give null.
    EXPECT_EQ(call("disconnect_vpn", json::object()), nullptr);
    EXPECT_EQ(call("disconnect_vpn", json::object()), nullptr);
    EXPECT_EQ(call("get_vpn_status", json::object()),
              json::parse(R"({"connected":false,"server":null})"));
    // sh gives no value when its command fails, so this check passes only once the vpn link is
    // gone.
    EXPECT_FALSE(sh("ip link show vpn 2>/dev/null"));
    // Destroying the handle ends the program and its desktop before the final comparison.
    started->reset();  // the program and its desktop end

    std::string now;
    // Retries because teardown may finish after reset returns; now keeps the last snapshot for the
    // failure message.
    EXPECT_TRUE(eventually([&] { return (now = system_snapshot()) == before; }))
        << "before:\n"
        << before << "\nafter:\n"
        << now;
}

}  // namespace
}  // namespace halvoren::tunnel_test

// Once through the whole program: its page calls connect_vpn and disconnect_vpn, the
// program downloads the configuration from the local back-end (on the port the test build
// calls, free in our own network namespace) and runs the real stand-in beside itself,
// which brings a real tunnel to the peer up and down.
#include <chrono>
#include <memory>

#include <nlohmann/json.hpp>

#include "support/backend_fixture.h"
#include "support/program_runner.h"
#include "test_backend.h"
#include "tunnel_fixture.h"

namespace halvoren::tunnel_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The program built beside the tests, its page driven through WebDriver by the end-to-end
// suite's driver, one call a line over its standard input and output.
class DrivenPage {
  public:
    static std::expected<std::unique_ptr<DrivenPage>, std::string> open() {
        test_support::ProgramOptions options;
        options.binary = HALVOREN_NODE_EXECUTABLE;
        options.args = {std::string(HALVOREN_SOURCE_DIR) + "/e2e/tools/drive_page.js",
                        std::string(HALVOREN_BINARY_DIR) + "/app/halvoren"};
        options.environment = {{"HALVOREN_E2E_BUILD_DIR", HALVOREN_BINARY_DIR}};
        options.with_input = true;
        auto started = test_support::RunningProgram::start(std::move(options));
        if (!started) {
            return std::unexpected(started.error());
        }
        std::unique_ptr<DrivenPage> page(new DrivenPage(std::move(*started)));
        const auto said = page->driver_->next_line(120s);
        if (said != "ready") {
            return std::unexpected("the page driver said " + said.value_or("nothing") + "\n" +
                                   page->driver_->standard_error());
        }
        return page;
    }

    // The call's outcome from the page: {"ok": ..., "value": ...}, or {"failed": why}.
    json invoke(const std::string& name, json args) {
        if (!driver_->write_input(json{{"name", name}, {"args", std::move(args)}}.dump() + "\n")) {
            return json{{"failed", "the page driver is gone"}};
        }
        const auto line = driver_->next_line(120s);
        return line ? json::parse(*line, nullptr, false) : json{{"failed", "no answer"}};
    }

    // Ends the session, the program and the desktop; whether all of it ended in time.
    bool close() {
        driver_->close_input();
        const auto status = driver_->wait_for_exit(60s);
        return status && status->code == 0;
    }

  private:
    explicit DrivenPage(std::unique_ptr<test_support::RunningProgram> driver)
        : driver_(std::move(driver)) {}
    std::unique_ptr<test_support::RunningProgram> driver_;
};

using test_support::reply;

TEST(ThroughTheProgram, ThePageConnectsAndDisconnectsARealTunnel) {
    REQUIRE_TUNNEL_SETUP(missing_real_wireguard());
    auto peer = Peer::start();
    ASSERT_TRUE(peer) << peer.error();
    auto keys = key_pair();
    ASSERT_TRUE(keys) << keys.error();
    ASSERT_TRUE(peer->allow(keys->second, "10.99.0.2/32"));

    devtools::TestBackend::Options options;
    options.port = 18443;
    devtools::TestBackend backend(options);
    backend.reply(
        "POST", "/api/v1/auth/login",
        reply(200, R"({"access_token":"tok-tunnel","tier":"pro","email":"a@halvoren.test"})",
              {{"Content-Type", "application/json"}}));
    backend.reply(
        "GET", "/api/v1/vpn/keys/7/config",
        reply(200,
              "[Interface]\r\nPrivateKey = " + keys->first +
                  "\r\nAddress = 10.99.0.2/32\r\n\r\n[Peer]\r\nPublicKey = " + peer->public_key() +
                  "\r\nEndpoint = 192.168.77.1:51820\r\nAllowedIPs = 10.99.0.0/24\r\n"));
    const std::string before = system_snapshot();

    auto page = DrivenPage::open();
    ASSERT_TRUE(page) << page.error();
    const auto call = [&](const std::string& name, json args) -> json {
        const json outcome = (*page)->invoke(name, std::move(args));
        EXPECT_EQ(outcome.value("ok", false), true) << name << ": " << outcome.dump();
        return outcome.value("value", json());
    };

    call("login", {{"email", "a@halvoren.test"}, {"password", "secret"}});
    for (int connect = 0; connect < 2; ++connect) {
        EXPECT_EQ(call("connect_vpn", {{"deviceId", 7}}), nullptr);
        EXPECT_TRUE(eventually([] {
            return sh("ping -c 1 -W 1 10.99.0.1 >/dev/null").has_value();
        })) << "no answer through the tunnel";
        EXPECT_EQ(*sh("ip -o link | grep -c ': vpn:'"), "1\n");
    }
    EXPECT_EQ(call("get_vpn_status", json::object()),
              json::parse(R"({"connected":true,"server":"US East — New York"})"));

    EXPECT_EQ(call("disconnect_vpn", json::object()), nullptr);
    EXPECT_EQ(call("disconnect_vpn", json::object()), nullptr);
    EXPECT_EQ(call("get_vpn_status", json::object()),
              json::parse(R"({"connected":false,"server":null})"));
    EXPECT_FALSE(sh("ip link show vpn 2>/dev/null"));
    EXPECT_TRUE((*page)->close()) << "the program and its desktop did not end";

    std::string now;
    EXPECT_TRUE(eventually([&] { return (now = system_snapshot()) == before; }))
        << "before:\n"
        << before << "\nafter:\n"
        << now;
}

}  // namespace
}  // namespace halvoren::tunnel_test

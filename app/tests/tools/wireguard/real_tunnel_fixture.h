// The stand-in with the real wg-quick (and wireguard-go where the kernel has no WireGuard)
// against a real WireGuard peer, in the tests' own namespaces: a client key the peer lets
// in, a resolvconf that works on the private /etc/resolv.conf, and what the system looked
// like before the test's first connect.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tunnel_fixture.h"

namespace halvoren::tunnel_test {

class RealWireGuard : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_TUNNEL_SETUP(missing_real_wireguard());
        auto started = Peer::start();
        ASSERT_TRUE(started) << started.error();
        peer.emplace(std::move(*started));
        auto keys = key_pair();
        ASSERT_TRUE(keys) << keys.error();
        client_private = keys->first;
        ASSERT_TRUE(peer->allow(keys->second, "10.99.0.2/32,10.99.0.3/32,fd99::2/128"));
        write_script(temp / "bin/resolvconf", resolvconf_standin);
        before = system_snapshot();
    }
    void TearDown() override {
        if (peer) {
            (void)tool("/uninstalltunnelservice", "vpn");
        }
    }

    std::string config(const std::string& address, const std::string& allowed,
                       const std::string& extra = "") const {
        return "[Interface]\r\nPrivateKey = " + client_private + "\r\nAddress = " + address +
               "\r\n" + extra + "\r\n[Peer]\r\nPublicKey = " + peer->public_key() +
               "\r\nEndpoint = 192.168.77.1:51820\r\nAllowedIPs = " + allowed + "\r\n";
    }
    std::string path_setting() const {
        return "PATH=" + (temp / "bin") + ":/usr/sbin:/usr/bin:/sbin:/bin";
    }
    platform::os::ProcessOutput tool(const std::string& first, const std::string& second,
                                     std::vector<std::string> env = {}) {
        env.push_back(path_setting());
        return run_with_env(env, HALVOREN_WIREGUARD_STANDIN, {first, second});
    }
    ::testing::AssertionResult connect(const std::string& text) {
        write_text(temp / "Halvoren/vpn.conf", text);
        const auto out = tool("/installtunnelservice", temp / "Halvoren/vpn.conf");
        if (out.exit_code != 0) {
            return ::testing::AssertionFailure()
                   << "connect failed: " << out.standard_error << out.standard_output;
        }
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult disconnect() {
        const auto out = tool("/uninstalltunnelservice", "vpn");
        if (out.exit_code != 0 || !out.standard_error.empty()) {
            return ::testing::AssertionFailure() << "disconnect failed: " << out.standard_error;
        }
        return ::testing::AssertionSuccess();
    }
    static ::testing::AssertionResult pings(const std::string& address) {
        if (eventually(
                [&] { return sh("ping -c 1 -W 1 " + address + " >/dev/null").has_value(); })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "no answer from " << address << " through the tunnel";
    }
    // Everything as it was before the first connect (wireguard-go may take a moment to go).
    ::testing::AssertionResult left_clean() {
        std::string now;
        if (eventually([&] { return (now = system_snapshot()) == before; })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "before:\n" << before << "\nafter:\n" << now;
    }

    TempFolder temp;
    std::optional<Peer> peer;
    std::string client_private;
    std::string before;
};

}  // namespace halvoren::tunnel_test

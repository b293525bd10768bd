// The stand-in with the real wg-quick (and wireguard-go where the kernel has no WireGuard)
// against a real WireGuard peer in namespaces of its own: pings through the tunnel, and
// nothing left behind once it is down.
#include "real_tunnel_fixture.h"

namespace halvoren::tunnel_test {
namespace {

TEST_F(RealWireGuard, CarriesIPv4AndIPv6AndLeavesNothingBehind) {
    ASSERT_TRUE(connect(config("10.99.0.2/32, fd99::2/128", "10.99.0.0/24, fd99::/64")));
    EXPECT_TRUE(pings("10.99.0.1"));
    EXPECT_TRUE(pings("fd99::1"));
    EXPECT_TRUE(sh("ip route get 10.99.0.1 | grep -q 'dev vpn'"));
    EXPECT_NE(system_snapshot(), before) << "the snapshot must see a tunnel that is up";
    ASSERT_TRUE(disconnect());
    EXPECT_TRUE(left_clean());
    EXPECT_FALSE(sh("ping -c 1 -W 1 10.99.0.1 >/dev/null"));
}

TEST_F(RealWireGuard, AFullTunnelRoutesEverythingAndIsUndoneWhole) {
    ASSERT_TRUE(connect(config("10.99.0.2/32, fd99::2/128", "0.0.0.0/0, ::/0")));
    EXPECT_TRUE(pings("10.99.0.1"));
    EXPECT_TRUE(pings("fd99::1"));
    EXPECT_TRUE(sh("ip route get 198.51.100.7 | grep -q 'dev vpn'")) << "the default route";
    EXPECT_TRUE(sh("nft list tables | grep -q wg-quick-vpn"));
    ASSERT_TRUE(disconnect());
    EXPECT_TRUE(left_clean());
}

TEST_F(RealWireGuard, DnsServersAreSetWhileUpAndGivenBack) {
    ASSERT_TRUE(connect(config("10.99.0.2/32", "10.99.0.0/24", "DNS = 10.99.0.53, corp.example")));
    EXPECT_TRUE(pings("10.99.0.1"));
    const std::string resolver = read_text("/etc/resolv.conf");
    EXPECT_TRUE(resolver.starts_with("nameserver 10.99.0.53\nsearch corp.example\n")) << resolver;
    ASSERT_TRUE(disconnect());
    EXPECT_TRUE(left_clean());
}

TEST_F(RealWireGuard, ConnectingTwiceReplacesAndDisconnectingTwiceSucceeds) {
    ASSERT_TRUE(connect(config("10.99.0.2/32", "10.99.0.0/24")));
    EXPECT_TRUE(pings("10.99.0.1"));
    ASSERT_TRUE(connect(config("10.99.0.3/32", "10.99.0.0/24")));
    EXPECT_EQ(*sh("ip -o link | grep -c ': vpn:'"), "1\n");
    EXPECT_EQ(*sh("ip -o -4 addr show dev vpn | awk '{print $4}'"), "10.99.0.3/32\n");
    EXPECT_TRUE(pings("10.99.0.1"));
    EXPECT_EQ(*sh("ls /run/wireguard"), "vpn.sock\n");
    ASSERT_TRUE(disconnect());
    ASSERT_TRUE(disconnect());
    EXPECT_TRUE(left_clean());
}

TEST_F(RealWireGuard, ATunnelRemovedFromOutsideStillDisconnects) {
    ASSERT_TRUE(connect(config("10.99.0.2/32", "0.0.0.0/0", "DNS = 10.99.0.53")));
    EXPECT_TRUE(pings("10.99.0.1"));
    ASSERT_TRUE(sh("ip link del vpn"));
    ASSERT_TRUE(disconnect());
    // DNS, routing rules and the firewall table went with it.
    EXPECT_TRUE(left_clean());
}

}  // namespace
}  // namespace halvoren::tunnel_test

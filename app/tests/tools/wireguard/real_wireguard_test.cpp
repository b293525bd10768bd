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
    // Once the tunnel is down, the peer's address must be unreachable. With -W 1 this check waits
    // at most one second for the reply that should not come.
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
    // The third config argument adds the DNS line. The resolver file must start with the tunnel's
    // server and then its search domain, in that order.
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
    // The second disconnect finds nothing up and must still report success.
    ASSERT_TRUE(disconnect());
    EXPECT_TRUE(left_clean());
}

TEST_F(RealWireGuard, ATunnelRemovedFromOutsideStillDisconnects) {
    ASSERT_TRUE(connect(config("10.99.0.2/32", "0.0.0.0/0", "DNS = 10.99.0.53")));
    EXPECT_TRUE(pings("10.99.0.1"));
    // The link is deleted before disconnect runs, so disconnect has to undo the rest of the setup
    // without the interface.
    ASSERT_TRUE(sh("ip link del vpn"));
    ASSERT_TRUE(disconnect());
    // DNS, routing rules and the firewall table went with it.
    EXPECT_TRUE(left_clean());
}

// A provider's file as they come: CRLF, comments, several DNS servers and search domains,
// its own MTU, firewall mark and no routing table of wg-quick's, and a second peer. The
// preshared key is on both sides, so the ping shows that it reached WireGuard whole.
TEST_F(RealWireGuard, AProvidersConfigurationWithEverySettingIsBroughtUp) {
    // tr strips the trailing newline so that each key can be spliced into shell commands and into
    // the configuration text.
    auto shared = sh("wg genpsk | tr -d '\\n'");
    auto own_public = sh("echo '" + client_private + "' | wg pubkey | tr -d '\\n'");
    auto other = key_pair();
    ASSERT_TRUE(shared && own_public && other);
    // The peer learns the same preshared key for our public key. umask 077 keeps /run/psk readable
    // only by its owner.
    ASSERT_TRUE(peer->sh("umask 077 && echo '" + *shared + "' > /run/psk && wg set wg0 peer '" +
                         *own_public + "' preshared-key /run/psk"));
    ASSERT_TRUE(connect(
        "[Interface] # from the provider\r\nPrivateKey = " + client_private +
        "\r\nAddress = 10.99.0.2/24, fd99::2/64\r\n"
        "DNS = 10.99.0.53,10.99.0.54, corp.example lab.example\r\nMTU = 1380 # for PPPoE\r\n"
        "Table = off\r\nFwMark = 0xca6c\r\nSaveConfig = false\r\n\r\n[Peer] # exit\r\n"
        "PublicKey = " +
        peer->public_key() + "\r\nPresharedKey = " + *shared +
        "\r\nEndpoint = 192.168.77.1:51820\r\nAllowedIPs = 10.99.0.0/24, fd99::/64\r\n"
        "PersistentKeepalive = 25\r\n[Peer]\r\nPublicKey = " +
        other->second + "\r\nEndpoint = localhost:51999\r\nAllowedIPs = 10.98.0.0/24\r\n"));
    EXPECT_TRUE(pings("10.99.0.1"));
    EXPECT_TRUE(pings("fd99::1"));
    EXPECT_TRUE(sh("ip -o link show vpn | grep -q ' mtu 1380 '"));
    EXPECT_EQ(*sh("wg show vpn fwmark"), "0xca6c\n");
    // The second peer's localhost endpoint must be resolved and set, so that exactly one endpoint
    // ends in :51999.
    EXPECT_EQ(*sh("wg show vpn endpoints | grep -c ':51999$'"), "1\n");
    // grep -c prints 0 but exits 1 when nothing matches. The || true keeps sh successful so that
    // its value can be read.
    EXPECT_EQ(*sh("ip route show table all | grep -c 10.98 || true"), "0\n") << "Table = off";
    const std::string resolver = read_text("/etc/resolv.conf");
    EXPECT_TRUE(resolver.starts_with(
        "nameserver 10.99.0.53\nnameserver 10.99.0.54\nsearch corp.example lab.example\n"))
        << resolver;
    ASSERT_TRUE(disconnect());
    EXPECT_TRUE(left_clean());
}

TEST_F(RealWireGuard, AnIPv6OnlyFullTunnelIsBroughtUp) {
    // An IPv6-only full tunnel with a bracketed IPv6 endpoint and an IPv6 DNS server.
    ASSERT_TRUE(
        connect("[Interface]\r\nPrivateKey = " + client_private +
                "\r\nAddress = fd99::2/128\r\nDNS = fd99::53\r\n\r\n[Peer]\r\nPublicKey = " +
                peer->public_key() + "\r\nEndpoint = [fd77::1]:51820\r\nAllowedIPs = ::/0\r\n"));
    EXPECT_TRUE(pings("fd99::1"));
    EXPECT_TRUE(sh("ip -6 route get 2001:db8::7 | grep -q 'dev vpn'")) << "the default route";
    // The IPv4 policy rules must stay as they were, so no IPv4 rule may name 51820.
    EXPECT_FALSE(sh("ip -4 rule | grep -q 51820")) << "IPv4 is left as it was";
    EXPECT_TRUE(read_text("/etc/resolv.conf").starts_with("nameserver fd99::53\n"));
    ASSERT_TRUE(disconnect());
    EXPECT_TRUE(left_clean());
}

}  // namespace
}  // namespace halvoren::tunnel_test

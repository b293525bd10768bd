// Real tunnels that go wrong: one whose wireguard-go dies, one that cannot get a TUN device,
// and what the log says about each run and whom it lets read it.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>

#include "real_tunnel_fixture.h"

namespace halvoren::tunnel_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* log_path = "/run/halvoren-wireguard/wireguard.log";

bool kernel_has_wireguard() {
    return sh("ip link add hvprobe0 type wireguard 2>/dev/null && ip link del hvprobe0")
        .has_value();
}

TEST_F(RealWireGuard, ATunnelWhoseWireguardGoDiedIsCleanedUpByTheNextDisconnect) {
    if (kernel_has_wireguard()) {
        GTEST_SKIP() << "this kernel has WireGuard: no wireguard-go carries the tunnel";
    }
    ASSERT_TRUE(connect(
        config("10.99.0.2/32, fd99::2/128", "0.0.0.0/0, ::/0", "DNS = 10.99.0.53, corp.example")));
    EXPECT_TRUE(pings("10.99.0.1"));
    const auto daemon = pid_of({"wireguard-go", "vpn"});
    ASSERT_TRUE(daemon);
    ASSERT_EQ(::kill(*daemon, SIGKILL), 0);
    ASSERT_TRUE(eventually([] { return !sh("ip link show vpn >/dev/null 2>&1"); }));
    // What only root can take back is all still there.
    EXPECT_TRUE(sh("ip -4 rule | grep -q 'lookup 51820'"));
    EXPECT_TRUE(sh("ip -6 rule | grep -q 'lookup 51820'"));
    EXPECT_TRUE(sh("nft list tables | grep -q wg-quick-vpn"));
    EXPECT_TRUE(sh("grep -q 10.99.0.53 /etc/resolv.conf"));
    EXPECT_TRUE(fs::exists("/run/halvoren-wireguard/vpn.conf"));

    ASSERT_TRUE(disconnect());
    EXPECT_TRUE(left_clean());
    ASSERT_TRUE(disconnect()) << "nothing left is nothing to do";
}

TEST_F(RealWireGuard, AnUnusableTunDeviceIsTheReasonGiven) {
    if (kernel_has_wireguard()) {
        GTEST_SKIP() << "this kernel has WireGuard: wg-quick never opens /dev/net/tun";
    }
    // In our own mount namespace only: the peer's came before and keeps the real device.
    ASSERT_EQ(::mount("/dev/null", "/dev/net/tun", nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    write_text(temp / "Halvoren/vpn.conf", config("10.99.0.2/32", "10.99.0.0/24"));
    const auto out = tool("/installtunnelservice", temp / "Halvoren/vpn.conf");
    ::umount("/dev/net/tun");
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.standard_error,
              "The VPN tunnel could not be brought up: Failed to create TUN device: inappropriate "
              "ioctl for device (log: /run/halvoren-wireguard/wireguard.log)\n");
    EXPECT_TRUE(left_clean());
}

TEST_F(RealWireGuard, TheLogTellsEachRunToItsUserAloneAndHoldsNoKey) {
    constexpr uid_t user = 65534;  // nobody, whose own group is nogroup
    fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::others_exec);
    const std::string home = temp / "home";
    write_text(home + "/vpn.conf", config("10.99.0.2/32", "10.99.0.0/24"));
    ASSERT_TRUE(sh("chown -R 65534:65534 " + home));
    const std::vector<std::string> for_user = {"PKEXEC_UID=65534"};
    const auto up = tool("/installtunnelservice", home + "/vpn.conf", for_user);
    ASSERT_EQ(up.exit_code, 0) << up.standard_error;
    EXPECT_TRUE(pings("10.99.0.1"));
    const auto down = tool("/uninstalltunnelservice", "vpn", for_user);
    ASSERT_EQ(down.exit_code, 0) << down.standard_error;

    const std::string log = read_text(log_path);
    std::vector<std::string> headings;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("=== ")) {
            headings.push_back(line);
        }
    }
    const std::string when = R"(=== \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC )";
    ASSERT_EQ(headings.size(), 2u) << log;
    EXPECT_TRUE(std::regex_match(headings[0], std::regex(when + "connect vpn from " + home +
                                                         R"(/vpn\.conf for nobody \(uid 65534\): )"
                                                         R"(done \(exit 0\))")))
        << headings[0];
    EXPECT_TRUE(std::regex_match(
        headings[1],
        std::regex(when + R"(disconnect vpn for nobody \(uid 65534\): done \(exit 0\))")))
        << headings[1];
    EXPECT_TRUE(log.starts_with(headings[0] + "\n$ "));
    EXPECT_NE(log.find(" up /run/halvoren-wireguard/vpn.conf (exit 0)\n"), std::string::npos);
    EXPECT_EQ(log.find("\xe2\x94"), std::string::npos) << "wireguard-go's banner:\n" << log;
    EXPECT_EQ(log.find(client_private), std::string::npos) << "the private key is in the log";

    // The user reads it; no one else but root does, and no one but root changes it.
    struct stat st {};
    ASSERT_EQ(::stat(log_path, &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, user);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    const auto as = [](uid_t uid, const std::string& command) {
        const std::string id = std::to_string(uid);
        return sh("setpriv --reuid=" + id + " --regid=" + id + " --clear-groups sh -c '" + command +
                  "' 2>/dev/null");
    };
    EXPECT_EQ(as(user, std::string("cat ") + log_path).value_or(""), log);
    EXPECT_FALSE(as(4242, std::string("cat ") + log_path));
    EXPECT_FALSE(as(user, std::string("echo forged >> ") + log_path));
    EXPECT_FALSE(as(user, std::string("mv ") + log_path + " /run/halvoren-wireguard/x"));
    EXPECT_TRUE(left_clean());
}

}  // namespace
}  // namespace halvoren::tunnel_test

// A normal user's runs of the installed tool through the real chain: pkexec, a private
// system bus, the real polkitd with our installed action, and a polkit rule (or an agent)
// that answers. The user has Debian's own PATH, on which nft and the rest of /usr/sbin are
// not.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "polkit_chain.h"
#include "tunnel_fixture.h"

namespace halvoren::tunnel_test {
namespace {

namespace fs = std::filesystem;

// The user's configuration, where a home folder would hold it: a folder only nobody can
// open, under folders of root's that no one else can write.
const std::string home = "/run/halvoren-test-home";
const std::string config_path = home + "/Halvoren/vpn.conf";

class PolkitChainRun : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_TUNNEL_SETUP(missing_polkit_chain());
        auto installed = install_staged(temp / "stage");
        ASSERT_TRUE(installed) << installed.error();
        auto mounted = PolkitChain::mount(temp / "stage", temp);
        ASSERT_TRUE(mounted) << mounted.error();
        chain.emplace(std::move(*mounted));
        fs::create_directories(home + "/Halvoren");
        ASSERT_EQ(::chown((home + "/Halvoren").c_str(), nobody, nobody), 0);
        fs::permissions(home + "/Halvoren", fs::perms::owner_all);
        auto keys = key_pair();
        ASSERT_TRUE(keys) << keys.error();
        client_private = keys->first;
        client_public = keys->second;
    }
    void TearDown() override {
        if (missing_namespaces()) {
            return;  // our own namespaces are not there: touch nothing
        }
        if (overlay_) {
            ::umount2("/usr/sbin", MNT_DETACH);
        }
        std::error_code ignored;
        fs::remove_all(home, ignored);
        (void)sh("ip link del vpn 2>/dev/null");
    }

    void write_config(const std::string& peer_key, const std::string& extra,
                      const std::string& allowed) const {
        write_text(config_path, "[Interface]\nPrivateKey = " + client_private +
                                    "\nAddress = 10.99.0.2/32, fd99::2/128\n" + extra +
                                    "\n[Peer]\nPublicKey = " + peer_key +
                                    "\nEndpoint = 192.168.77.1:51820\nAllowedIPs = " + allowed +
                                    "\n");
        ASSERT_EQ(::chown(config_path.c_str(), nobody, nobody), 0);
    }

    // wg-quick hands DNS servers to resolvconf, which this machine need not have: our
    // stand-in, put among root's own programs (where the run pkexec starts looks) by an
    // overlay in our mount namespace.
    void offer_resolvconf() {
        write_script(temp / "sbin/resolvconf", resolvconf_standin);
        fs::permissions(temp / "sbin/resolvconf",
                        fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec,
                        fs::perm_options::add);
        const std::string options = "lowerdir=" + (temp / "sbin") + ":/usr/sbin";
        overlay_ = ::mount("overlay", "/usr/sbin", "overlay", MS_RDONLY, options.c_str()) == 0;
        ASSERT_TRUE(overlay_) << "cannot lay a folder over /usr/sbin: " << std::strerror(errno);
    }

    // A connect that an authentication agent of the user answers as mode says; what the
    // agent was asked to show is left in temp/dialogs.
    platform::os::ProcessOutput connect_with_agent(const std::string& mode) {
        auto held = UserRun::start({"/installtunnelservice", config_path}, temp.path());
        if (!held) {
            ADD_FAILURE() << held.error();
            return {};
        }
        const std::string agent_program = temp / "authentication_agent.py";
        fs::copy_file(HALVOREN_SOURCE_DIR "/app/tests/tools/wireguard/authentication_agent.py",
                      agent_program, fs::copy_options::overwrite_existing);
        write_text(temp / "dialogs", "", fs::perms::all);
        write_text(temp / "agent.out", "");
        auto agent =
            sh("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups "
               "/usr/bin/env -i /usr/bin/python3 " +
               agent_program + " " + mode + " " + std::to_string(held->pid()) + " " +
               (temp / "dialogs") + " >" + (temp / "agent.out") + " 2>&1 & echo $!");
        if (!agent) {
            ADD_FAILURE() << agent.error();
            return held->finish();
        }
        EXPECT_TRUE(eventually([&] { return read_text(temp / "agent.out") == "ready\n"; }))
            << read_text(temp / "agent.out");
        auto output = held->finish();
        const pid_t agent_pid = static_cast<pid_t>(std::stol(*agent));
        ::kill(agent_pid, SIGTERM);
        ::waitpid(agent_pid, nullptr, 0);
        return output;
    }

    TempFolder temp;
    std::optional<PolkitChain> chain;
    std::string client_private;
    std::string client_public;
    bool overlay_ = false;
};

TEST_F(PolkitChainRun, ANormalUserConnectsFullAndSplitTunnelsWithDnsAndDisconnectLeavesNothing) {
    REQUIRE_TUNNEL_SETUP(missing_real_wireguard());
    auto peer = Peer::start();
    ASSERT_TRUE(peer) << peer.error();
    ASSERT_TRUE(peer->allow(client_public, "10.99.0.2/32,fd99::2/128"));
    offer_resolvconf();
    ASSERT_TRUE(chain->start_daemons()) << chain->polkitd_log();
    chain->answer("yes");
    const std::string before = system_snapshot();

    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "full tunnel" : "split tunnel");
        write_config(peer->public_key(), "DNS = 10.99.0.53, corp.example",
                     full ? "0.0.0.0/0, ::/0" : "10.99.0.0/24, fd99::/64");
        const auto connected = run_as_user({"/installtunnelservice", config_path}, temp.path());
        ASSERT_EQ(connected.exit_code, 0) << connected.standard_error << chain->polkitd_log();
        EXPECT_EQ(connected.standard_error, "");
        EXPECT_TRUE(eventually([] {
            return sh("ping -c 1 -W 1 10.99.0.1 >/dev/null").has_value();
        })) << "no answer from the peer through the tunnel";
        EXPECT_TRUE(eventually([] { return sh("ping -c 1 -W 1 fd99::1 >/dev/null").has_value(); }));
        EXPECT_EQ(sh("ip route get 198.51.100.7 | grep -q 'dev vpn'").has_value(), full)
            << "the default route";
        EXPECT_EQ(sh("nft list tables | grep -q wg-quick-vpn").has_value(), full);
        const std::string resolver = read_text("/etc/resolv.conf");
        EXPECT_TRUE(resolver.starts_with("nameserver 10.99.0.53\nsearch corp.example\n"))
            << resolver;

        const auto disconnected = run_as_user({"/uninstalltunnelservice", "vpn"}, temp.path());
        ASSERT_EQ(disconnected.exit_code, 0) << disconnected.standard_error;
        EXPECT_EQ(disconnected.standard_error, "");
        std::string now;
        EXPECT_TRUE(eventually([&] { return (now = system_snapshot()) == before; }))
            << "before:\n"
            << before << "\nafter:\n"
            << now;
    }
}

TEST_F(PolkitChainRun, EachWayOfNotGettingRootRightsSaysWhatToDo) {
    write_config(client_public, "", "0.0.0.0/0, ::/0");
    const auto connect = [&] {
        return run_as_user({"/installtunnelservice", config_path}, temp.path());
    };

    const auto no_bus = connect();
    EXPECT_EQ(no_bus.exit_code, 1);
    EXPECT_EQ(no_bus.standard_error,
              "polkit cannot be reached to ask for root rights, so the VPN was not connected: "
              "install polkitd (apt install polkitd) and check that the system bus runs\n");

    ASSERT_TRUE(chain->start_daemons());
    chain->answer("no");
    const auto refused = connect();
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.standard_error,
              "Root rights to connect the VPN were refused: the password was wrong, or this user "
              "is not allowed to; try again, or ask an administrator\n");

    chain->answer("auth_admin");
    const auto no_agent = connect();
    EXPECT_EQ(no_agent.exit_code, 1);
    EXPECT_EQ(no_agent.standard_error,
              "No polkit authentication agent is running to ask for the password, so the VPN was "
              "not connected: start the desktop's polkit authentication agent and try again\n");

    // An agent for the tool's own process, registered before the tool asks: what it shows is
    // our action's, and how its user answers decides the line.
    const std::string dialog =
        "com.halvoren.app.tunnel\n"
        "Authentication is required to connect or disconnect the Halvoren VPN\n";
    const auto dismissed = connect_with_agent("dismiss");
    EXPECT_EQ(dismissed.exit_code, 1);
    EXPECT_EQ(dismissed.standard_error,
              "Authentication was cancelled, so the VPN was not connected\n");
    EXPECT_EQ(read_text(temp / "dialogs"), dialog);

    const auto wrong_password = connect_with_agent("wrong-password");
    EXPECT_EQ(wrong_password.exit_code, 1);
    EXPECT_EQ(wrong_password.standard_error, refused.standard_error);
    EXPECT_EQ(read_text(temp / "dialogs"), dialog);

    EXPECT_FALSE(sh("ip link show vpn 2>/dev/null"));
    EXPECT_FALSE(fs::exists("/run/halvoren-wireguard/vpn.conf"));
}

}  // namespace
}  // namespace halvoren::tunnel_test

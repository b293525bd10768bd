// A normal user's run of the stand-in asks for root rights through pkexec at its fixed
// path. In our private mount namespace a fake pkexec is bound over /usr/bin/pkexec: it
// records its arguments and answers as the real one does when authentication is cancelled
// or refused, or runs the command it was given as the same user.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tunnel_fixture.h"

namespace halvoren::tunnel_test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;

class Privilege : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_TUNNEL_SETUP(missing_namespaces());
        if (!fs::exists("/usr/bin/pkexec")) {
            REQUIRE_TUNNEL_SETUP(std::optional<std::string>("pkexec is not installed"));
        }
        // The user must be able to reach the tool, its configuration and the fake.
        fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_exec |
                                         fs::perms::others_exec | fs::perms::group_read |
                                         fs::perms::others_read);
        fs::create_directories(temp / "tool");
        fs::copy_file(HALVOREN_WIREGUARD_STANDIN, tool);
        fs::permissions(tool, fs::perms::owner_all | fs::perms::group_exec |
                                  fs::perms::others_exec | fs::perms::group_read |
                                  fs::perms::others_read);
        write_text(temp / "pkexec-runs", "", fs::perms::all);
        write_text(temp / "pkexec-answer", "126", fs::perms::all);
        write_script(
            temp / "pkexec",
            "for a in \"$@\"; do echo \"[$a]\"; done >> " + (temp / "pkexec-runs") +
                "\n"
                "case $(cat " +
                (temp / "pkexec-answer") +
                ") in\n"
                "126) echo 'Error executing command as another user: Request dismissed' >&2; exit "
                "126;;\n"
                "127) printf 'Error executing command as another user: Not authorized\\n\\n"
                "This incident has been reported.\\n' >&2; exit 127;;\n"
                "*) PKEXEC_UID=$(id -u) exec \"$@\";;\n"
                "esac\n");
        fs::permissions(temp / "pkexec", fs::perms::owner_all | fs::perms::group_exec |
                                             fs::perms::others_exec | fs::perms::group_read |
                                             fs::perms::others_read);
        write_text(home + "/vpn.conf",
                   "[Interface]\nPrivateKey = qG3u1CLrCocmiJnFlyjndFfdgF2gLP4hWIROywimUHY=\n");
        ASSERT_EQ(::chown(home.c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chown((home + "/vpn.conf").c_str(), nobody, nobody), 0);
        bind(temp / "pkexec");
    }
    void TearDown() override {
        if (bound_) {
            ::umount("/usr/bin/pkexec");
        }
        if (!missing_namespaces()) {
            (void)sh("ip link del vpn 2>/dev/null");
        }
    }

    void bind(const std::string& file) {
        if (bound_) {
            ::umount("/usr/bin/pkexec");
        }
        bound_ = ::mount(file.c_str(), "/usr/bin/pkexec", nullptr, MS_BIND, nullptr) == 0;
        ASSERT_TRUE(bound_) << std::strerror(errno);
    }

    // The stand-in as the user nobody.
    platform::os::ProcessOutput run_as_user(const std::vector<std::string>& args) {
        return run_with_env(
            {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, tool, args,
            {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    std::string pkexec_runs() const { return read_text(temp / "pkexec-runs"); }

    TempFolder temp;
    std::string tool = temp / "tool/wireguard.exe";
    std::string home = temp / "home";
    bool bound_ = false;
};

TEST_F(Privilege, ConnectingAsksPkexecWithTheCheckedArguments) {
    const auto cancelled = run_as_user({"/installtunnelservice", home + "/vpn.conf"});
    EXPECT_EQ(cancelled.exit_code, 1);
    EXPECT_EQ(cancelled.standard_error,
              "Authentication was cancelled, so the VPN was not connected\n");
    EXPECT_EQ(pkexec_runs(), "[" + tool + "]\n[/installtunnelservice]\n[" + home + "/vpn.conf]\n");

    write_text(temp / "pkexec-answer", "127", fs::perms::all);
    const auto refused = run_as_user({"/installtunnelservice", home + "/vpn.conf"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.standard_error,
              "Root rights to connect the VPN were refused: the password was wrong, or this user "
              "is not allowed to; try again, or ask an administrator\n");

    // What the elevated run says is passed on; one that still lacks root does not ask again.
    write_text(temp / "pkexec-answer", "run", fs::perms::all);
    write_text(temp / "pkexec-runs", "", fs::perms::all);
    const auto ran = run_as_user({"/installtunnelservice", home + "/vpn.conf"});
    EXPECT_EQ(ran.exit_code, 1);
    EXPECT_EQ(ran.standard_error, "pkexec did not give the VPN tool root rights\n");
    EXPECT_EQ(pkexec_runs(), "[" + tool + "]\n[/installtunnelservice]\n[" + home + "/vpn.conf]\n");
}

TEST_F(Privilege, ARelativePathReachesPkexecWhole) {
    std::vector<std::string> prefix = {"/usr/bin/setpriv",
                                       "--reuid=65534",
                                       "--regid=65534",
                                       "--clear-groups",
                                       "/usr/bin/env",
                                       "-C",
                                       home};
    const auto out =
        run_with_env({"PATH=/usr/bin:/bin"}, tool, {"/installtunnelservice", "vpn.conf"}, prefix);
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(pkexec_runs(), "[" + tool + "]\n[/installtunnelservice]\n[" + home + "/vpn.conf]\n");
}

TEST_F(Privilege, NothingIsAskedForWhatIsRefusedAnywayOrNeedsNoRights) {
    write_text(home + "/vpn.conf", "[Interface]\nPostUp = id\n");
    ASSERT_EQ(::chown((home + "/vpn.conf").c_str(), nobody, nobody), 0);
    const auto hook = run_as_user({"/installtunnelservice", home + "/vpn.conf"});
    EXPECT_EQ(hook.standard_error,
              "The VPN configuration was refused: line 2 sets PostUp, which would run a command as "
              "root\n");
    const auto unreadable = run_as_user({"/installtunnelservice", temp / "absent.conf"});
    EXPECT_EQ(unreadable.exit_code, 1);

    const auto nothing_up = run_as_user({"/uninstalltunnelservice", "vpn"});
    EXPECT_EQ(nothing_up.exit_code, 0) << nothing_up.standard_error;
    EXPECT_EQ(pkexec_runs(), "");

    // A tunnel that died leaves our records behind, and with them what only root can take
    // back: disconnecting asks.
    const std::string asked = "[" + tool + "]\n[/uninstalltunnelservice]\n[vpn]\n";
    for (const std::string left : {"vpn.conf", "vpn.fwmark"}) {
        ASSERT_TRUE(
            sh("mkdir -p /run/halvoren-wireguard && touch /run/halvoren-wireguard/" + left));
        const auto died = run_as_user({"/uninstalltunnelservice", "vpn"});
        EXPECT_EQ(died.standard_error,
                  "Authentication was cancelled, so the VPN was not disconnected\n");
        EXPECT_EQ(pkexec_runs(), asked) << left;
        ASSERT_TRUE(sh("rm /run/halvoren-wireguard/" + left));
        write_text(temp / "pkexec-runs", "", fs::perms::all);
    }

    ASSERT_TRUE(sh("ip link add vpn type bridge"));
    const auto up = run_as_user({"/uninstalltunnelservice", "vpn"});
    EXPECT_EQ(up.standard_error, "Authentication was cancelled, so the VPN was not disconnected\n");
    EXPECT_EQ(pkexec_runs(), asked);
}

TEST_F(Privilege, WithoutPkexecTheUserIsToldWhatToInstall) {
    write_text(temp / "not-a-program", "", fs::perms::owner_read | fs::perms::others_read);
    bind(temp / "not-a-program");
    const auto out = run_as_user({"/installtunnelservice", home + "/vpn.conf"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.standard_error,
              "To connect the VPN, Halvoren needs root rights, and pkexec is not installed to ask "
              "for them: install pkexec and polkitd (apt install pkexec polkitd)\n");
}

}  // namespace
}  // namespace halvoren::tunnel_test

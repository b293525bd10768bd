// Real tunnels while something else moves: another user swapping folders that root might
// use, two connects at once, and a caller that dies while the tool is at work.
#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "real_tunnel_fixture.h"

extern char** environ;

namespace halvoren::tunnel_test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t other_user = 65534;  // nobody: the one who swaps folders
constexpr uid_t asking_user = 4242;  // a user the tool runs for through pkexec

class RealWireGuardRaces : public RealWireGuard {
  protected:
    void SetUp() override {
        RealWireGuard::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // Other users must reach their folders inside ours.
        fs::permissions(temp.path(),
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }
    // A folder of that user's in ours.
    std::string folder_of(uid_t uid, const std::string& name) {
        const std::string folder = temp / name;
        fs::create_directories(folder);
        EXPECT_EQ(::chown(folder.c_str(), uid, uid), 0);
        return folder;
    }
    // A configuration that, were root to read it, would run a hook as root.
    std::string hooked(uid_t owner, const std::string& path) const {
        write_text(path, config("10.99.0.2/32", "10.99.0.0/24", "PreUp = touch " + marker()));
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        return path;
    }
    std::string marker() const { return temp / "hook-ran"; }
    // A configuration of the other user's choosing, one that would pass every check of its
    // content: its own address, which the peer lets in too.
    void planted(uid_t owner, const std::string& path) const {
        write_text(path, config("10.99.0.3/32", "10.99.0.0/24"));
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    }
};

TEST_F(RealWireGuardRaces, RootNeverWorksInAnotherUsersRuntimeFolder) {
    // As `su` without `-` leaves it: XDG_RUNTIME_DIR is the other user's, who keeps putting
    // a folder of their own, with a configuration that runs a hook, where ours was kept.
    const std::string runtime = folder_of(other_user, "runtime");
    const std::string theirs = hooked(other_user, folder_of(other_user, "planted") + "/vpn.conf");
    {
        auto swapper = Background::start(
            "cd " + runtime +
                " || exit 1\n"
                "while :; do rm -rf next gone; mkdir next && cp " +
                theirs +
                " next/vpn.conf; mv -T halvoren-wireguard gone 2>/dev/null; mv -T next "
                "halvoren-wireguard; done\n",
            other_user);
        ASSERT_TRUE(swapper) << swapper.error();
        const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime};
        for (int i = 0; i < 3; ++i) {
            write_text(temp / "Halvoren/vpn.conf", config("10.99.0.3/32", "10.99.0.0/24"));
            const auto up = tool("/installtunnelservice", temp / "Halvoren/vpn.conf", env);
            EXPECT_EQ(up.exit_code, 0) << up.standard_error;
            EXPECT_TRUE(pings("10.99.0.1"));
            const auto down = tool("/uninstalltunnelservice", "vpn", env);
            EXPECT_EQ(down.exit_code, 0) << down.standard_error;
        }
        EXPECT_TRUE(swapper->running()) << "the swapping went on throughout";
    }
    EXPECT_FALSE(fs::exists(marker())) << "root ran the other user's hook";
    EXPECT_TRUE(fs::exists("/run/halvoren-wireguard/wireguard.log"));
    EXPECT_TRUE(left_clean());
}

TEST_F(RealWireGuardRaces, AConfigurationBehindAnotherUsersFolderIsNeverRead) {
    struct Case {
        std::string what;
        std::vector<std::string> env;
        std::string swapped;  // the folder on the configuration's path that the other user owns
        std::string path;     // the configuration the tool is asked to read
        std::string loop;     // how the other user swaps what lies under swapped
    };
    // Root for itself, with HOME the other user's (a program run as root from their session),
    // a configuration root wrote there, and the other user putting their own in its place.
    const std::string home = folder_of(other_user, "home");
    planted(other_user, temp / "planted-home/Halvoren/vpn.conf");
    write_text(home + "/.halvoren/Halvoren/vpn.conf", config("10.99.0.2/32", "10.99.0.0/24"));
    // Root for a user through pkexec, whose folder lies in one of the other user's, who
    // swaps it for a link to another configuration of that user's.
    const std::string shared = folder_of(other_user, "shared");
    fs::create_directories(shared + "/mine/Halvoren");
    write_text(shared + "/mine/Halvoren/vpn.conf", config("10.99.0.2/32", "10.99.0.0/24"));
    ASSERT_TRUE(sh("chown -R " + std::to_string(asking_user) + " " + shared + "/mine"));
    const std::string elsewhere = folder_of(asking_user, "elsewhere");
    planted(asking_user, elsewhere + "/Halvoren/vpn.conf");
    const std::vector<Case> cases = {
        {"root for itself",
         {},
         home,
         home + "/.halvoren/Halvoren/vpn.conf",
         "cd " + home + " && while :; do rm -rf next; cp -r " + temp / "planted-home" +
             " next; mv -T .halvoren kept; mv -T next .halvoren; mv -T .halvoren next; mv -T "
             "kept .halvoren; done"},
        {"root for another user",
         {"PKEXEC_UID=" + std::to_string(asking_user)},
         shared,
         shared + "/mine/Halvoren/vpn.conf",
         "cd " + shared + " && while :; do ln -sfn " + elsewhere + " link; mv -T mine kept; " +
             "mv -T link mine; mv -T mine link; mv -T kept mine; done"},
    };
    for (const auto& c : cases) {
        auto swapper = Background::start(c.loop, other_user);
        ASSERT_TRUE(swapper) << swapper.error();
        for (int i = 0; i < 10; ++i) {
            const auto out = tool("/installtunnelservice", c.path, c.env);
            EXPECT_EQ(out.exit_code, 1) << c.what;
            EXPECT_EQ(out.standard_error, "The VPN configuration " + c.path +
                                              " is refused: another user can change " + c.swapped +
                                              "\n")
                << c.what;
        }
        EXPECT_TRUE(swapper->running()) << c.what;
    }
    EXPECT_TRUE(left_clean()) << "a tunnel came up from a configuration root was handed";
}

TEST_F(RealWireGuardRaces, OfTwoConnectsAtOnceTheLastToSucceedIsTheTunnelUp) {
    struct Connect {
        std::string path;
        std::string address;
        platform::os::ProcessOutput out;
        std::chrono::steady_clock::time_point ended;
    };
    write_text(temp / "full/vpn.conf", config("10.99.0.2/32", "0.0.0.0/0, ::/0"));
    write_text(temp / "split/vpn.conf", config("10.99.0.3/32", "10.99.0.0/24"));
    for (int round = 0; round < 3; ++round) {
        std::vector<Connect> connects = {{temp / "full/vpn.conf", "10.99.0.2/32", {}, {}},
                                         {temp / "split/vpn.conf", "10.99.0.3/32", {}, {}}};
        std::vector<std::thread> threads;
        for (auto& c : connects) {
            threads.emplace_back([&] {
                c.out = tool("/installtunnelservice", c.path);
                c.ended = std::chrono::steady_clock::now();
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        // One waits for the other, so both get their tunnel up in turn.
        for (const auto& c : connects) {
            EXPECT_EQ(c.out.exit_code, 0) << c.path << ": " << c.out.standard_error;
        }
        const auto& last = connects[0].ended > connects[1].ended ? connects[0] : connects[1];
        EXPECT_EQ(*sh("ip -o link | grep -c ': vpn:'"), "1\n");
        EXPECT_EQ(*sh("ip -o -4 addr show dev vpn | awk '{print $4}'"), last.address + "\n")
            << "round " << round << ": the tunnel up is not the one last reported up";
        EXPECT_EQ(sh("nft list tables | grep -q wg-quick-vpn").has_value(),
                  last.address == "10.99.0.2/32");
        EXPECT_TRUE(pings("10.99.0.1"));
    }
    ASSERT_TRUE(disconnect());
    EXPECT_TRUE(left_clean());
}

// The tool started as the program starts it, standard output and error into a pipe whose
// reading end the test holds.
struct Started {
    pid_t pid = -1;
    int output = -1;
};

Started start_tool(const std::vector<std::string>& env, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/env", "-i"};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
        argv.push_back(std::string("ASAN_OPTIONS=") + asan);
    }
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(HALVOREN_WIREGUARD_STANDIN);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& a : argv) {
        pointers.push_back(a.data());
    }
    pointers.push_back(nullptr);
    int fds[2];
    Started started;
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return started;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    if (::posix_spawn(&started.pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ) !=
        0) {
        started.pid = -1;
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    started.output = fds[0];
    return started;
}

TEST_F(RealWireGuardRaces, ACallerThatDiesWhileConnectingStopsNothingHalfWay) {
    write_text(temp / "Halvoren/vpn.conf",
               config("10.99.0.2/32, fd99::2/128", "0.0.0.0/0, ::/0", "DNS = 10.99.0.53"));
    const Started tool_run =
        start_tool({path_setting()}, {"/installtunnelservice", temp / "Halvoren/vpn.conf"});
    ASSERT_GT(tool_run.pid, 0);
    // The interface is there and wg-quick is still setting it up: now the caller goes, its
    // end of the pipe with it, and its terminal hangs up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::if_nametoindex("vpn") == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(tool_run.output);
    ::kill(tool_run.pid, SIGHUP);
    int status = 0;
    ASSERT_EQ(::waitpid(tool_run.pid, &status, 0), tool_run.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the tool did not finish: status " << status;
    EXPECT_TRUE(pings("10.99.0.1"));
    ASSERT_TRUE(disconnect());
    EXPECT_TRUE(left_clean());
}

}  // namespace
}  // namespace halvoren::tunnel_test

/*
 * Tests connecting and disconnecting through VpnFixture. connect_vpn refuses a signed-out user,
 * fetches the key's config from the back-end with the bearer token, writes it as vpn.conf in a
 * private data folder and runs wireguard.exe with /installtunnelservice. get_vpn_status reports
 * connected only after all of that succeeds. disconnect_vpn runs /uninstalltunnelservice vpn with
 * no sign-in and clears the state only when the tool succeeds. Each test scripts the back-end
 * reply and the fake tool, then checks the requests received, the file, the recorded tool runs and
 * the status, so a failure at any step shows that no later step ran.
 */
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "support/temp_folder.h"
#include "vpn/tunnel.h"
#include "vpn_fixture.h"

namespace halvoren::vpn::test {
namespace {

namespace fs = std::filesystem;
using halvoren::test_support::mode_of;

// Status expected after a successful connect; the default-constructed status is the disconnected
// one.
const VpnStatus connected{.connected = true, .server = server_label};
const VpnStatus disconnected{};

// Mixed CRLF and LF endings and non-ASCII bytes in a comment show the body is written byte for
// byte, with no change to line endings.
constexpr const char* config_text =
    "[Interface]\r\nPrivateKey = cHJpdmF0ZQ==\r\nAddress = 10.0.0.2/32\n# Gerät \xE2\x80\x94 "
    "Büro\n";

TEST_F(VpnFixture, ConnectDownloadsWritesPrivatelyAndInstalls) {
    // A negative device id goes into the URL path exactly as given, as the request path below
    // shows.
    serve_config(config_text, 200, -7);
    // Output on the tool's standard output is ignored and does not stop a successful connect.
    fake_tool(0, "", "noise on stdout\n");

    ASSERT_EQ(connect_vpn(config(), tokens, vpn_state, env(), -7), Done{});

    // There is exactly one GET, with no query string, and the token sent as a Bearer header.
    const auto requests = server.received();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/api/v1/vpn/keys/-7/config");
    EXPECT_EQ(requests[0].query, "");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-123");

    EXPECT_EQ(read_text(conf_path()), config_text);
    EXPECT_EQ(mode_of(conf_path()), 0600u);
    EXPECT_EQ(mode_of(temp / "App Data/Halvoren"), 0700u);
    EXPECT_EQ(mode_of(temp / "App Data"), 0700u);  // created as a missing parent
    // The path with its blank is one argument.
    EXPECT_EQ(runs(), install_run());
    EXPECT_EQ(get_vpn_status(vpn_state), connected);
}

// Nothing is cached between connects: the second one downloads again, overwrites the file and
// installs again.
TEST_F(VpnFixture, ASecondConnectDoesEverythingAgain) {
    fake_tool(0);
    serve_config("first");
    ASSERT_TRUE(connect_vpn(config(), tokens, vpn_state, env(), 7));
    serve_config("second");
    ASSERT_TRUE(connect_vpn(config(), tokens, vpn_state, env(), 7));
    EXPECT_EQ(server.received().size(), 2u);
    EXPECT_EQ(read_text(conf_path()), "second");
    EXPECT_EQ(runs(), install_run() + install_run());
    EXPECT_EQ(get_vpn_status(vpn_state), connected);
}

TEST_F(VpnFixture, TheFileHoldsTheBodyDecodedAsText) {
    fake_tool(0);
    // UTF-16LE with its byte-order mark, and a malformed UTF-8 body.
    serve_config(std::string("\xFF\xFE[\0I\0]\0\n\0\xE4\0", 12));
    ASSERT_TRUE(connect_vpn(config(), tokens, vpn_state, env(), 7));
    EXPECT_EQ(read_text(conf_path()), "[I]\n\xC3\xA4");
    // An invalid byte in a UTF-8 body becomes a three-byte replacement sequence instead of failing
    // the connect.
    serve_config("Key = \xFF\n");
    ASSERT_TRUE(connect_vpn(config(), tokens, vpn_state, env(), 7));
    EXPECT_EQ(read_text(conf_path()), "Key = \xEF\xBF\xBD\n");
}

// The sign-in check comes first: no request is sent, no folder is made and the tool does not run.
TEST_F(VpnFixture, SignedOutConnectTouchesNothing) {
    ASSERT_TRUE(tokens.clear());
    fake_tool(0);
    EXPECT_EQ(connect_vpn(config(), tokens, vpn_state, env(), 7),
              std::unexpected("Not authenticated"));
    EXPECT_TRUE(server.received().empty());
    EXPECT_FALSE(fs::exists(temp / "App Data"));
    EXPECT_EQ(runs(), "");
    EXPECT_EQ(get_vpn_status(vpn_state), disconnected);
}

// A non-2xx reply fails with its status in the text and leaves the earlier file unchanged, so the
// file is written only after a good download.
TEST_F(VpnFixture, AFailedDownloadLeavesTheEarlierFile) {
    write_text(conf_path(), "earlier");
    fake_tool(0);
    serve_config("<html>not found</html>", 404);
    EXPECT_EQ(connect_vpn(config(), tokens, vpn_state, env(), 7),
              std::unexpected("Failed to download VPN config (404)"));
    EXPECT_EQ(read_text(conf_path()), "earlier");
    EXPECT_EQ(runs(), "");
    EXPECT_EQ(get_vpn_status(vpn_state), disconnected);
}

TEST_F(VpnFixture, UnreachableBackEndIsANetworkError) {
    std::string url;
    {
        // The back-end is started and then destroyed at the end of this block, so its URL points
        // at a port nobody listens on.
        devtools::TestBackend gone;
        url = gone.base_url();
    }
    fake_tool(0);
    const backend::BackendConfig unreachable{.base_url = url, .client = config().client};
    EXPECT_EQ(connect_vpn(unreachable, tokens, vpn_state, env(), 3),
              std::unexpected("Network error: error sending request for url (" + url +
                              "/api/v1/vpn/keys/3/config)"));
    EXPECT_EQ(runs(), "");
}

TEST_F(VpnFixture, FolderAndFileFailuresAreTheSystemsErrors) {
    fake_tool(0);
    serve_config("conf");
    // A plain file where the data folder belongs makes folder creation fail with the system's
    // text.
    write_text(temp / "App Data", "a file where the folder should be");
    EXPECT_EQ(connect_vpn(config(), tokens, vpn_state, env(), 7),
              std::unexpected("Failed to create Halvoren dir: Not a directory (os error 20)"));

    // Here the folder chain can be created, but vpn.conf is a directory, so only the file write
    // fails.
    vars["APPDATA"] = temp / "roaming";
    fs::create_directories(temp / "roaming/Halvoren/vpn.conf");
    EXPECT_EQ(connect_vpn(config(), tokens, vpn_state, env(), 7),
              std::unexpected("Failed to write vpn.conf: Is a directory (os error 21)"));
    EXPECT_EQ(runs(), "");
    EXPECT_EQ(get_vpn_status(vpn_state), disconnected);
}

TEST_F(VpnFixture, ALinkAtVpnConfIsNotFollowed) {
    // The folder is private, so only the link at vpn.conf is being tested; the link is replaced by
    // a new private file and its target stays untouched.
    const std::string victim = temp / "victim";
    write_text(victim, "precious");
    fs::create_directories(temp / "App Data/Halvoren");
    fs::permissions(temp / "App Data/Halvoren", fs::perms::owner_all);
    fs::create_symlink(victim, conf_path());
    fake_tool(0);
    serve_config("secret key");
    ASSERT_TRUE(connect_vpn(config(), tokens, vpn_state, env(), 7));
    EXPECT_EQ(read_text(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(conf_path()));
    EXPECT_EQ(read_text(conf_path()), "secret key");
    EXPECT_EQ(mode_of(conf_path()), 0600u);
}

// The tool reads vpn.conf with root rights, so a data folder that someone else could have
// made, or could change, is not used: nothing is written and the tool is not run.
TEST_F(VpnFixture, ADataFolderThatIsNotTheUsersOwnIsRefused) {
    fake_tool(0);
    serve_config("conf");
    const std::string elsewhere = temp / "elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all);
    const std::string link = "Too many levels of symbolic links (os error 40)";
    const std::string denied = "Permission denied (os error 13)";
    // Giving a folder to another owner needs root, so that case runs only as root.
    const bool can_give_away = ::geteuid() == 0;
    struct Case {
        std::string name;
        std::string appdata;  // empty: APPDATA unset, so HOME's .halvoren/Halvoren
        std::function<void(const std::string& folder)> plant;
        std::string error;
    };
    // Each round gets a new HOME and APPDATA folder, so no case sees what an earlier one left
    // behind.
    int round = 0;
    // chmod runs after creation so the umask cannot change the mode being planted.
    const auto with_mode = [](mode_t mode) {
        return [mode](const std::string& folder) {
            fs::create_directories(folder);
            ::chmod(folder.c_str(), mode);
        };
    };
    const auto linked = [&](const std::string& folder) {
        fs::create_directories(fs::path(folder).parent_path());
        fs::create_directory_symlink(elsewhere, folder);
    };
    // A link in place of a folder fails with the loop error, and a folder writable by others fails
    // with permission denied, whether it is the APPDATA Halvoren folder or HOME's .halvoren.
    const Case cases[] = {
        {"Halvoren a link", "roaming", linked, link},
        {"Halvoren 0777", "roaming", with_mode(0777), denied},
        {".halvoren a link", "", linked, link},
        {".halvoren group-writable", "", with_mode(0770), denied},
    };
    for (const auto& c : cases) {
        const std::string home = temp / ("home" + std::to_string(++round));
        vars["HOME"] = home;
        if (c.appdata.empty()) {
            vars.erase("APPDATA");
            c.plant(home + "/.halvoren");
        } else {
            vars["APPDATA"] = temp / (c.appdata + std::to_string(round));
            c.plant(vars["APPDATA"] + "/Halvoren");
        }
        EXPECT_EQ(connect_vpn(config(), tokens, vpn_state, env(), 7),
                  std::unexpected("Failed to create Halvoren dir: " + c.error))
            << c.name;
    }
    // Someone else's folder, which root could write to all the same.
    if (can_give_away) {
        vars["APPDATA"] = temp / "given away";
        fs::create_directories(temp / "given away/Halvoren");
        fs::permissions(temp / "given away/Halvoren", fs::perms::owner_all);
        ASSERT_EQ(::chown((temp / "given away/Halvoren").c_str(), 65534, 65534), 0);
        EXPECT_EQ(connect_vpn(config(), tokens, vpn_state, env(), 7),
                  std::unexpected("Failed to create Halvoren dir: " + denied));
        EXPECT_TRUE(fs::is_empty(temp / "given away/Halvoren"));
    }
    // Nothing was written through any link, the tool never ran and the state was not touched.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(runs(), "");
    EXPECT_EQ(get_vpn_status(vpn_state), disconnected);
}

// With APPDATA unset, the data folder becomes HOME/.halvoren/Halvoren.
TEST_F(VpnFixture, DataFolderFallsBackToHome) {
    vars.erase("APPDATA");
    fake_tool(0);
    serve_config("conf");
    ASSERT_TRUE(connect_vpn(config(), tokens, vpn_state, env(), 7));
    const std::string conf = temp / "home/.halvoren/Halvoren/vpn.conf";
    EXPECT_EQ(read_text(conf), "conf");
    EXPECT_EQ(runs(), "run\n[/installtunnelservice]\n[" + conf + "]\n");
}

TEST_F(VpnFixture, ToolOnPathWhenNotBesideTheProgram) {
    // With no tool beside the program, PATH is searched in order. The empty and relative entries
    // are skipped and the earlier folder wins, so the later tool that exits 9 never runs.
    own_folder = temp / "empty";
    write_script(temp / "later/wireguard.exe", "exit 9\n");
    fake_tool(temp / "earlier", 0);
    vars["PATH"] = ":relative:" + (temp / "earlier") + ":" + (temp / "later");
    serve_config("conf");
    EXPECT_TRUE(connect_vpn(config(), tokens, vpn_state, env(), 7));
    EXPECT_EQ(runs(), install_run());
}

// A tool is placed only in the working folder. The empty entry, ".", "./" and "../cwd" all name
// that folder, but none of them may find it, and neither may a missing PATH.
TEST_F(VpnFixture, ToolOnlyInTheWorkingFolderOrNowhereIsNotFound) {
    serve_config("conf");
    fake_tool(temp / "cwd", 0);
    struct Case {
        const char* label;
        std::optional<std::string> own;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"nowhere", temp / "empty", "/usr/bin:/bin"},
        {"no own folder, no PATH", std::nullopt, std::nullopt},
        {"working folder named by empty and relative entries", std::nullopt, ":.:./:../cwd"},
    };
    const auto before = fs::current_path();
    fs::current_path(temp / "cwd");
    for (const auto& c : cases) {
        own_folder = c.own;
        if (c.path) {
            vars["PATH"] = *c.path;
        } else {
            vars.erase("PATH");
        }
        // The file is removed before each case so the check below shows it is written again before
        // the tool search fails.
        fs::remove(conf_path());
        EXPECT_EQ(connect_vpn(config(), tokens, vpn_state, env(), 7),
                  std::unexpected("Failed to run wireguard.exe: program not found"))
            << c.label;
        EXPECT_EQ(read_text(conf_path()), "conf") << c.label;
        // Disconnect searches for the tool the same way and fails with the same text.
        EXPECT_EQ(disconnect_vpn(vpn_state, env()),
                  std::unexpected("Failed to run wireguard.exe: program not found"))
            << c.label;
    }
    fs::current_path(before);
    EXPECT_EQ(runs(), "");
    EXPECT_EQ(get_vpn_status(vpn_state), disconnected);
}

TEST_F(VpnFixture, ToolFailuresCarryItsWholeStandardError) {
    serve_config("conf");
    struct Case {
        const char* label;
        std::string err;
        std::string text;
    };
    // The failure text is "wireguard.exe failed: " followed by all of standard error, with no
    // trimming and each invalid byte replaced, while standard output is dropped.
    const Case cases[] = {
        {"a line", "Unable to create tunnel service: access denied\n",
         "wireguard.exe failed: Unable to create tunnel service: access denied\n"},
        {"nothing", "", "wireguard.exe failed: "},
        {"blanks kept", "  two\n\nlines  \n", "wireguard.exe failed:   two\n\nlines  \n"},
        {"invalid UTF-8", "bad \xFF\xC3( end\n",
         "wireguard.exe failed: bad \xEF\xBF\xBD\xEF\xBF\xBD( end\n"},
    };
    for (const auto& c : cases) {
        fake_tool(1, c.err, "stdout is dropped\n");
        EXPECT_EQ(connect_vpn(config(), tokens, vpn_state, env(), 7), std::unexpected(c.text))
            << c.label;
        // A tool failure keeps the written file and leaves the state disconnected.
        EXPECT_EQ(read_text(conf_path()), "conf") << c.label;
        EXPECT_EQ(get_vpn_status(vpn_state), disconnected) << c.label;
    }
    // A tool killed by a signal failed too.
    write_script(bin + "/wireguard.exe", "printf 'dying\\n' >&2\nkill -9 $$\n");
    // Death by a signal counts as a failure, and what was written to standard error before it is
    // still reported.
    EXPECT_EQ(connect_vpn(config(), tokens, vpn_state, env(), 7),
              std::unexpected("wireguard.exe failed: dying\n"));
}

TEST_F(VpnFixture, ToolThatCannotStartIsARunError) {
    serve_config("conf");
    // An executable file with no interpreter line cannot be started, which is reported as a run
    // error rather than as a tool failure.
    write_text(bin + "/wireguard.exe", "no interpreter line", fs::perms::owner_all);
    EXPECT_EQ(connect_vpn(config(), tokens, vpn_state, env(), 7),
              std::unexpected("Failed to run wireguard.exe: Exec format error (os error 8)"));
}

// The tool writes 4 MB to one pipe, then 4 MB to the other, then 4 MB more to the first. Unless
// both pipes are drained while the tool runs, it blocks on a full pipe and the connect never
// returns.
TEST_F(VpnFixture, MegabytesOnBothPipesDoNotHang) {
    serve_config("conf");
    write_script(bin + "/wireguard.exe",
                 "head -c 4000000 /dev/zero | tr '\\0' o\n"
                 "head -c 4000000 /dev/zero | tr '\\0' e >&2\n"
                 "head -c 4000000 /dev/zero | tr '\\0' o\n"
                 "exit 1\n");
    const auto result = connect_vpn(config(), tokens, vpn_state, env(), 7);
    ASSERT_FALSE(result);
    // All 4 MB of standard error comes back whole in the error text.
    EXPECT_EQ(result.error(), "wireguard.exe failed: " + std::string(4000000, 'e'));
}

// The tool runs with root rights: it gets the three standard streams and nothing else of
// ours, not even a descriptor that was opened without close-on-exec.
TEST_F(VpnFixture, TheToolInheritsOnlyTheStandardStreams) {
    // This descriptor is opened without O_CLOEXEC, so the tool would inherit it unless the launch
    // closes it.
    const std::string leaked_path = temp / "opened without close-on-exec";
    const int leaked = ::open(leaked_path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(leaked, 0);
    const std::string tool = bin + "/wireguard.exe";
    // The listing goes to standard error, which the error text carries; a lasting
    // redirection, since a passing one would make the shell keep a copy of the old one.
    write_script(tool, "exec 1>&2\nls -l /proc/$$/fd\nexit 1\n");
    serve_config("conf");
    const auto result = connect_vpn(config(), tokens, vpn_state, env(), 7);
    ::close(leaked);
    ASSERT_FALSE(result);

    // "lr-x------ 1 root root 64 Dec 16 10:00 0 -> /dev/null", one line per descriptor.
    std::map<int, std::string> descriptors;
    std::istringstream lines(result.error());
    for (std::string line; std::getline(lines, line);) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) {
            continue;
        }
        // The descriptor number is the word just before " -> ".
        const auto number = line.rfind(' ', arrow - 1) + 1;
        const std::string target = line.substr(arrow + 4);
        // The shell's own hold on the script it runs.
        if (target != tool) {
            descriptors[std::stoi(line.substr(number, arrow - number))] = target;
        }
    }
    // Exactly three descriptors remain: standard input is /dev/null, and standard output and
    // standard error are pipes.
    ASSERT_EQ(descriptors.size(), 3u) << result.error();
    EXPECT_EQ(descriptors[0], "/dev/null");
    EXPECT_TRUE(descriptors[1].starts_with("pipe:")) << descriptors[1];
    EXPECT_TRUE(descriptors[2].starts_with("pipe:")) << descriptors[2];
}

// Disconnect needs no token: it runs the uninstall and clears the state, sends no request and
// leaves vpn.conf in place.
TEST_F(VpnFixture, DisconnectNeedsNoSignInAndClearsTheState) {
    fake_tool(0);
    serve_config("conf");
    ASSERT_TRUE(connect_vpn(config(), tokens, vpn_state, env(), 7));
    ASSERT_TRUE(tokens.clear());
    EXPECT_EQ(disconnect_vpn(vpn_state, env()), Done{});
    EXPECT_EQ(get_vpn_status(vpn_state), disconnected);
    // Without an earlier connect the tool still runs.
    EXPECT_TRUE(disconnect_vpn(vpn_state, env()));
    EXPECT_EQ(runs(), install_run() + uninstall_run + uninstall_run);
    EXPECT_EQ(server.received().size(), 1u);
    EXPECT_EQ(read_text(conf_path()), "conf");  // never deleted
}

// A failed uninstall leaves the status connected, so the state changes only after the tool
// succeeds.
TEST_F(VpnFixture, AFailingDisconnectLeavesConnected) {
    fake_tool(0);
    serve_config("conf");
    ASSERT_TRUE(connect_vpn(config(), tokens, vpn_state, env(), 7));
    fake_tool(1, "The tunnel service is not installed\n");
    EXPECT_EQ(disconnect_vpn(vpn_state, env()),
              std::unexpected("wireguard.exe failed: The tunnel service is not installed\n"));
    EXPECT_EQ(get_vpn_status(vpn_state), connected);
}

}  // namespace
}  // namespace halvoren::vpn::test

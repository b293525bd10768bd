// The stand-in wireguard.exe, run as the program runs it, with a fake wg-quick on its PATH.
#include <gtest/gtest.h>

#include <filesystem>

#include "os/temp_folder.h"
#include "platform/os/process.h"

namespace halvoren::vpn {
namespace {

namespace fs = std::filesystem;
using halvoren::test::mode_of;
using halvoren::test::read_text;
using halvoren::test::TempFolder;
using halvoren::test::write_script;
using halvoren::test::write_text;

// Each test gets a fresh TempFolder, and SetUp plants a wg-quick that exits 0, so install and
// uninstall succeed unless a test calls fake_wg_quick again.
class StandinTool : public ::testing::Test {
  protected:
    void SetUp() override { fake_wg_quick(0); }

    // Records its arguments and the configuration it was given, with the modes of the file
    // and its folder.
    void fake_wg_quick(int exit_code, const std::string& err = "") {
        // The error text goes through a file the script cats, so arbitrary text never has to be
        // quoted inside the script; a later call overwrites both the file and the script.
        write_text(temp / "wg-stderr", err);
        // Each run appends "$1 $2" and then two octal modes, the file's and then its folder's, to
        // wg-runs, so wg-runs builds up over the runs. wg-seen is overwritten and keeps only the
        // last configuration.
        write_script(temp / "bin/wg-quick",
                     "printf '%s %s\\n' \"$1\" \"$2\" >> '" + (temp / "wg-runs") +
                         "'\n"
                         "stat -c '%a' \"$2\" \"$(dirname \"$2\")\" >> '" +
                         (temp / "wg-runs") +
                         "'\n"
                         "cat \"$2\" > '" +
                         (temp / "wg-seen") +
                         "'\n"
                         "cat '" +
                         (temp / "wg-stderr") + "' >&2\nexit " + std::to_string(exit_code) + "\n");
    }

    platform::os::ProcessOutput run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"PATH=" + (temp / "bin") + ":/usr/bin:/bin",
                                         "XDG_RUNTIME_DIR=" + (temp / "run"),
                                         HALVOREN_WIREGUARD_STANDIN};
        argv.insert(argv.end(), args.begin(), args.end());
        auto out = platform::os::run_process("/usr/bin/env", argv);
        // If the process cannot be started, the test is marked failed and an empty ProcessOutput
        // is returned, so the caller's checks fail instead of crashing.
        EXPECT_TRUE(out) << out.error();
        return out.value_or(platform::os::ProcessOutput{});
    }

    std::string state() const { return temp / "run/halvoren-wireguard"; }

    TempFolder temp;
};

TEST_F(StandinTool, InstallsFromAPrivateCopyAndRemovesByName) {
    fs::create_directories(temp / "run");
    const std::string source = temp / "App Data/Halvoren/vpn.conf";
    write_text(source, "[Interface]\nPrivateKey = k\n");

    const auto up = run({"/installtunnelservice", source});
    EXPECT_EQ(up.exit_code, 0) << up.standard_error;
    const std::string copy = state() + "/vpn.conf";
    // wg-quick gets the private copy, not the source path with its blank, and sees it at mode 600
    // in a folder at mode 700.
    EXPECT_EQ(read_text(temp / "wg-runs"), "up " + copy + "\n600\n700\n");
    EXPECT_EQ(read_text(temp / "wg-seen"), "[Interface]\nPrivateKey = k\n");

    // Uninstalling goes by tunnel name, which is the source file's stem, and wg-quick down gets
    // the same copy path that up was given.
    const auto down = run({"/uninstalltunnelservice", "vpn"});
    EXPECT_EQ(down.exit_code, 0) << down.standard_error;
    EXPECT_EQ(read_text(temp / "wg-runs"),
              "up " + copy + "\n600\n700\ndown " + copy + "\n600\n700\n");
    EXPECT_FALSE(fs::exists(copy));

    // Once the copy is gone, a second uninstall fails with exit 1 and its own message.
    const auto again = run({"/uninstalltunnelservice", "vpn"});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.standard_error, "wireguard.exe: tunnel vpn is not installed\n");
}

TEST_F(StandinTool, RefusesScriptHooks) {
    fs::create_directories(temp / "run");
    // Leading blanks, lower case, a tab before '=', a trailing comment and an upper-case hook
    // under [Peer] must all be caught, so a hook key matches in any case, with any spacing and in
    // any section.
    const char* hooks[] = {
        "PostUp = curl example.invalid | sh\n",
        "  postup=touch /tmp/x\n",
        "PreDown\t= x # comment\n",
        "[Peer]\nPREUP = x\n",
    };
    for (const auto* hook : hooks) {
        const std::string source = temp / "vpn.conf";
        write_text(source, std::string("[Interface]\nPrivateKey = k\n") + hook);
        const auto out = run({"/installtunnelservice", source});
        EXPECT_EQ(out.exit_code, 1) << hook;
        // Only the common prefix of the hook names is checked, so one expectation covers each of
        // them.
        EXPECT_NE(out.standard_error.find("refusing a configuration with P"), std::string::npos)
            << out.standard_error;
    }
    // wg-runs was never created, so wg-quick did not run for any refused configuration, and no
    // copy was kept.
    EXPECT_FALSE(fs::exists(temp / "wg-runs"));
    EXPECT_FALSE(fs::exists(state() + "/vpn.conf"));

    // A hook word inside a comment or a value is no hook.
    write_text(temp / "vpn.conf", "[Interface]\n# PostUp = x\nPrivateKey = PostUp\n");
    EXPECT_EQ(run({"/installtunnelservice", temp / "vpn.conf"}).exit_code, 0);
}

TEST_F(StandinTool, PassesOnWhyWgQuickFailed) {
    fs::create_directories(temp / "run");
    // The fake wg-quick fails with its own text on standard error.
    fake_wg_quick(1, "wg-quick must be run as root. Please enter the password\n");
    write_text(temp / "vpn.conf", "[Interface]\n");
    const auto out = run({"/installtunnelservice", temp / "vpn.conf"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.standard_error,
              "wg-quick must be run as root. Please enter the password\n"
              "wireguard.exe: wg-quick up failed\n");
    EXPECT_FALSE(fs::exists(state() + "/vpn.conf"));  // no stray copy of the key
}

TEST_F(StandinTool, RefusesAnUnsafeStateFolder) {
    fs::create_directories(temp / "run");
    fs::create_directories(temp / "elsewhere");
    fs::create_directory_symlink(temp / "elsewhere", state());
    write_text(temp / "vpn.conf", "[Interface]\n");
    const auto out = run({"/installtunnelservice", temp / "vpn.conf"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.standard_error,
              "wireguard.exe: " + state() + " is not a private folder of this user\n");
    // Nothing was written through the link.
    EXPECT_TRUE(fs::is_empty(temp / "elsewhere"));
}

TEST_F(StandinTool, OtherCommandLinesGetTheUsage) {
    write_text(temp / "vpn.conf", "[Interface]\n");
    // No arguments, unknown switches, a missing argument and an extra argument each get the usage
    // text and exit 1.
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"/installtunnel", temp / "vpn.conf"},
        {"/uninstalltunnel", "vpn"},
        {"/installtunnelservice"},
        {"/installtunnelservice", temp / "vpn.conf", "extra"},
    };
    for (const auto& line : lines) {
        const auto out = run(line);
        EXPECT_EQ(out.exit_code, 1);
        EXPECT_TRUE(out.standard_error.starts_with("usage: wireguard.exe /installtunnelservice"))
            << out.standard_error;
    }
    // This file is never written, so only the exit code is checked.
    const auto bad_name = run({"/installtunnelservice", temp / "tunnel-name-too-long.conf"});
    EXPECT_EQ(bad_name.exit_code, 1);
    const auto missing = run({"/installtunnelservice", temp / "absent.conf"});
    EXPECT_EQ(missing.standard_error, "wireguard.exe: cannot read " + (temp / "absent.conf") +
                                          ": No such file or directory (os error 2)\n");
    // None of these command lines reached wg-quick.
    EXPECT_FALSE(fs::exists(temp / "wg-runs"));
}

}  // namespace
}  // namespace halvoren::vpn

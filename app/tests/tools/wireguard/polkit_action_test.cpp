// The polkit action under which pkexec asks for the password, as cmake --install puts it.
#include <gtest/gtest.h>

#include "platform/os/process.h"
#include "support/temp_folder.h"

namespace halvoren::tunnel_test {
namespace {

TEST(PolkitAction, IsInstalledNamingTheInstalledToolAndOurMessage) {
    const test_support::TempFolder prefix;
    auto installed = platform::os::run_process(
        HALVOREN_CMAKE_COMMAND, {"--install", HALVOREN_BINARY_DIR, "--prefix", prefix.path()});
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_TRUE(installed->success()) << installed->standard_error;

    const std::string policy =
        test_support::read_text(prefix / "share/polkit-1/actions/com.halvoren.app.tunnel.policy");
    EXPECT_NE(policy.find("<action id=\"com.halvoren.app.tunnel\">"), std::string::npos) << policy;
    EXPECT_NE(policy.find("<message>Authentication is required to connect the Halvoren "
                          "VPN</message>"),
              std::string::npos);
    EXPECT_NE(
        policy.find("<annotate key=\"org.freedesktop.policykit.exec.path\">" +
                    (prefix / HALVOREN_INSTALL_LIBDIR "/halvoren/wireguard.exe") + "</annotate>"),
        std::string::npos)
        << policy;
}

}  // namespace
}  // namespace halvoren::tunnel_test

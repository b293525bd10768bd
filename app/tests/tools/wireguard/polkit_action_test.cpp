// The polkit action under which pkexec asks for the password, as `cmake --install` puts it
// under the default prefix /usr/local: in polkit's own folder, the only one polkitd reads,
// naming the installed tool, as polkitd itself then reports it.
#include <filesystem>

#include "polkit_chain.h"
#include "tunnel_fixture.h"

namespace halvoren::tunnel_test {
namespace {

namespace fs = std::filesystem;

TEST(PolkitAction, IsFoundByPolkitdAfterAnInstallUnderUsrLocal) {
    REQUIRE_TUNNEL_SETUP(missing_polkit_chain());
    const TempFolder temp;
    const std::string stage = temp / "stage";
    auto installed = install_staged(stage);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(
        fs::is_regular_file(stage + HALVOREN_POLKIT_ACTION_DIR "/com.halvoren.app.tunnel.policy"));
    EXPECT_FALSE(fs::exists(stage + "/usr/local/share/polkit-1"));

    auto chain = PolkitChain::mount(stage, temp);
    ASSERT_TRUE(chain) << chain.error();
    ASSERT_TRUE(chain->start_daemons());
    auto action = sh("pkaction --verbose --action-id com.halvoren.app.tunnel");
    ASSERT_TRUE(action) << action.error() << chain->polkitd_log();
    EXPECT_NE(action->find("Authentication is required to connect or disconnect the Halvoren VPN"),
              std::string::npos)
        << *action;
    EXPECT_NE(action->find(std::string("org.freedesktop.policykit.exec.path -> ") + installed_tool +
                           "\n"),
              std::string::npos)
        << *action;
}

}  // namespace
}  // namespace halvoren::tunnel_test

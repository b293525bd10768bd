// What vpn_state is at start, and a poisoned lock that never heals.
#include <stdexcept>

#include "support/guarded_state.h"
#include "vpn/vpn_status.h"
#include "vpn_fixture.h"

namespace halvoren::vpn::test {
namespace {

namespace json = platform::json;
using state::testing::Peek;
using state::testing::poison;

using TunnelRecord = VpnFixture;

TEST_F(TunnelRecord, StatusAtStartAndAfterConnect) {
    EXPECT_EQ(json::dump(write_vpn_status(*get_vpn_status(vpn_state))),
              R"({"connected":false,"server":null})");
    fake_tool(0);
    serve_config("conf");
    ASSERT_EQ(connect_vpn(config(), tokens, vpn_state, env(), 7), Done{});
    EXPECT_EQ(json::dump(write_vpn_status(*get_vpn_status(vpn_state))),
              "{\"connected\":true,\"server\":\"US East \xE2\x80\x94 New York\"}");
}

TEST_F(TunnelRecord, APoisonedLockIsReportedAndNeverHeals) {
    fake_tool(0);
    serve_config("conf");
    ASSERT_EQ(connect_vpn(config(), tokens, vpn_state, env(), 7), Done{});
    poison(vpn_state);
    const std::string poisoned =
        "VPN state lock poisoned: poisoned lock: another task failed inside";
    EXPECT_EQ(vpn_lock_error(), poisoned);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(get_vpn_status(vpn_state), std::unexpected(poisoned));
        EXPECT_EQ(disconnect_vpn(vpn_state, env()), std::unexpected(poisoned));
        EXPECT_EQ(connect_vpn(config(), tokens, vpn_state, env(), 7), std::unexpected(poisoned));
    }
    // The tool ran each time: the lock is only taken after it.
    EXPECT_EQ(runs(),
              install_run() + (uninstall_run + install_run()) + (uninstall_run + install_run()));
    // A failure before the lock still reports its own text.
    fake_tool(1, "no\n");
    EXPECT_EQ(disconnect_vpn(vpn_state, env()), std::unexpected("wireguard.exe failed: no\n"));
    // The state itself was left as it was.
    EXPECT_EQ(Peek::value(vpn_state), (VpnStatus{.connected = true, .server = server_label}));
}

}  // namespace
}  // namespace halvoren::vpn::test

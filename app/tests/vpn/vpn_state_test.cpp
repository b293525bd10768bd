// vpn_state lives for the whole process, so what it is at start, and a poisoned lock that
// never heals, are checked in a fresh process of their own.
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "vpn/vpn_status.h"
#include "vpn_fixture.h"

namespace halvoren::vpn::test {
namespace {

namespace json = platform::json;

// Checks made in the child process, reported on its standard error; it exits 0 only when
// every check held.
class ChildChecks {
  public:
    void expect(bool held, const std::string& what) {
        if (!held) {
            std::fprintf(stderr, "check failed: %s\n", what.c_str());
            failed_ = true;
        }
    }
    // Exiting skips destructors, so the child's temporary folder is removed here.
    [[noreturn]] void finish(const std::filesystem::path& temp) const {
        std::error_code ignored;
        std::filesystem::remove_all(temp, ignored);
        std::fflush(stderr);
        std::_Exit(failed_ ? 1 : 0);
    }

  private:
    bool failed_ = false;
};

class OwnProcess : public VpnFixture {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The fixture's own SetUp would reset the state these tests look at.
        ASSERT_TRUE(backend::token_state().replace("tok-123"));
        vars["APPDATA"] = temp / "App Data";
        vars["PATH"] = "/usr/bin:/bin";
    }
    void TearDown() override {}
};

TEST_F(OwnProcess, StatusAtStartAndAfterConnect) {
    EXPECT_EXIT(
        {
            ChildChecks check;
            check.expect(json::dump(write_vpn_status(*get_vpn_status())) ==
                             R"({"connected":false,"server":null})",
                         "not connected at start");
            fake_tool(0);
            serve_config("conf");
            check.expect(connect_vpn(config(), env(), 7).has_value(), "connect succeeds");
            check.expect(json::dump(write_vpn_status(*get_vpn_status())) ==
                             "{\"connected\":true,\"server\":\"US East \xE2\x80\x94 New York\"}",
                         "connected with the label");
            check.finish(temp.path());
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(OwnProcess, APoisonedLockIsReportedAndNeverHeals) {
    EXPECT_EXIT(
        {
            ChildChecks check;
            fake_tool(0);
            serve_config("conf");
            check.expect(connect_vpn(config(), env(), 7).has_value(), "connect succeeds");
            try {
                vpn_state().with_lock([](VpnStatus&) { throw std::runtime_error("inside"); });
            } catch (const std::runtime_error&) {
            }
            const std::string poisoned =
                "VPN state lock poisoned: poisoned lock: another task failed inside";
            for (int round = 0; round < 2; ++round) {
                const auto status = get_vpn_status();
                check.expect(!status && status.error() == poisoned, "status reports the lock");
                const auto disconnected = disconnect_vpn(env());
                check.expect(!disconnected && disconnected.error() == poisoned,
                             "disconnect reports the lock");
                const auto connected = connect_vpn(config(), env(), 7);
                check.expect(!connected && connected.error() == poisoned,
                             "connect reports the lock");
            }
            // The tool ran each time: the lock is only taken after it.
            check.expect(runs() == install_run() + (uninstall_run + install_run()) +
                                       (uninstall_run + install_run()),
                         "the tool ran before each lock error");
            // A failure before the lock still reports its own text.
            fake_tool(1, "no\n");
            check.expect(disconnect_vpn(env()) == std::unexpected("wireguard.exe failed: no\n"),
                         "a failing tool is told first");
            // The state itself was left as it was.
            VpnStatus seen;
            vpn_state().with_lock([&](VpnStatus& s) { seen = s; });
            check.expect(seen.connected && seen.server == server_label, "state unchanged");
            check.finish(temp.path());
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace halvoren::vpn::test

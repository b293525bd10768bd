// A configuration trick in the back-end's reply, carried through connect_vpn to the real
// stand-in beside the program: the user gets one line that names it, and nothing runs.
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "backend/token_state.h"
#include "platform/os/path.h"
#include "test_backend.h"
#include "tunnel_fixture.h"
#include "vpn/tunnel.h"
#include "vpn/vpn_state.h"
#include "vpn/vpn_status.h"

namespace halvoren::tunnel_test {
namespace {

namespace fs = std::filesystem;

class ConnectRefusal : public ::testing::Test {
  protected:
    void SetUp() override {
        // Requires the namespaces, passing the reason from missing_namespaces().
        REQUIRE_TUNNEL_SETUP(missing_namespaces());
        // The tool gets the program's own environment: a wg-quick that records being run
        // goes first on it, and the hook would leave a file behind.
        write_script(temp / "bin/wg-quick", "echo \"$@\" >> " + (temp / "wg-runs") + "\n");
        // The process PATH is changed below and restored in TearDown.
        saved_path_ = std::getenv("PATH");
        ::setenv("PATH", (temp / "bin:/usr/sbin:/usr/bin:/sbin:/bin").c_str(), 1);
        ASSERT_TRUE(tokens.replace("tok-1"));
        // The handler runs inside the test back-end, so body_ is read under the same lock that
        // connect writes it with.
        server.handle("GET", "/api/v1/vpn/keys/7/config", [this](const devtools::ReceivedRequest&) {
            std::lock_guard lock(body_mutex_);
            devtools::ScriptedReply reply;
            reply.body = body_;
            return reply;
        });
    }
    void TearDown() override {
        if (saved_path_) {
            ::setenv("PATH", saved_path_->c_str(), 1);
        }
    }

    std::expected<void, std::string> connect(const std::string& body) {
        {
            std::lock_guard lock(body_mutex_);
            body_ = body;
        }
        const vpn::TunnelEnvironment env{
            .getenv = [this](const std::string& name) -> std::optional<std::string> {
                if (name == "APPDATA") {
                    return temp / "App Data";
                }
                return std::nullopt;
            },
            .own_folder = platform::os::parent_folder(HALVOREN_WIREGUARD_STANDIN)};
        // Trusts the test back-end's certificate.
        const backend::BackendConfig config{
            .base_url = server.base_url(),
            .client = {.timeout = std::chrono::seconds(30),
                       .extra_ca_file = devtools::TestBackend::certificate_file()}};
        // Key id 7 matches the route handled in SetUp.
        return vpn::connect_vpn(config, tokens, vpn_state, env, 7);
    }

    TempFolder temp;
    backend::TokenState tokens;
    vpn::VpnState vpn_state;
    std::mutex body_mutex_;
    std::string body_;
    devtools::TestBackend server;
    std::optional<std::string> saved_path_;
};

TEST_F(ConnectRefusal, AHookInAnySpellingRunsNothingAndTheUserIsToldWhy) {
    const std::string hook = "touch " + (temp / "hook-ran");
    const std::string head =
        "[Interface]\nPrivateKey = qG8i5VJbSrcngXxLevnkmHxssA8xKO5rBAPGpfvdOJJ=\n";
    const std::string refused = "wireguard.exe failed: The VPN configuration was refused: line 3 ";
    // A vertical tab, a form feed, a NUL inside the key, and a lower-case key without spaces; each
    // must be refused with its own reason.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\vPostUp = " + hook + "\n", "holds the control character 0x0B (key \"PostUp\")\n"},
        {"PostUp\f = " + hook + "\n", "holds the control character 0x0C (key \"PostUp\")\n"},
        {std::string("Post\0Up = ", 10) + hook + "\n",
         "holds the control character 0x00 (key \"Post\\x00Up\")\n"},
        {"postup=" + hook + "\n", "sets PostUp, which would run a command as root\n"},
    };
    for (const auto& [line, why] : cases) {
        const auto connected = connect(head + line);
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error(), refused + why);
    }
    // The recording wg-quick was never run.
    EXPECT_FALSE(fs::exists(temp / "wg-runs")) << read_text(temp / "wg-runs");
    EXPECT_FALSE(fs::exists(temp / "hook-ran"));
    // A refused connect leaves the VPN state at its default.
    EXPECT_EQ(vpn::get_vpn_status(vpn_state), vpn::VpnStatus{});
}

}  // namespace
}  // namespace halvoren::tunnel_test

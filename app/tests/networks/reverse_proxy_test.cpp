// The commands through a real nginx that terminates TLS in front of the local back-end, as
// a company's gateway would, over HTTP/2 and over HTTP/1.1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/login.h"
#include "networks/servers.h"
#include "support/backend_fixture.h"
#include "support/eventually.h"
#include "support/host.h"
#include "support/temp_folder.h"
#include "threats/alerts.h"
#include "threats/scan_file.h"
#include "vpn/tunnel.h"
#include "vpn/vpn_keys.h"
#include "vpn/vpn_state.h"

namespace halvoren::networks {
namespace {

using devtools::TestBackend;
using test_support::reply;
using test_support::TempFolder;

// The body the back-end serves for key 7, which connect_vpn is expected to write unchanged to
// vpn.conf, as checked after the connect.
constexpr const char* vpn_config =
    "[Interface]\nPrivateKey = cHJpdmF0ZQ==\nAddress = 10.0.0.2/32\n";

// One scripted reply for each method and path the six commands use. scan/file answers with the id
// job-1, so the scan's next request is the GET of /api/v1/scan/job-1.
void script(TestBackend& server) {
    server.reply("POST", "/api/v1/auth/login",
                 reply(200, R"({"access_token":"tok","tier":"pro","email":"me@example.com"})"));
    server.reply("GET", "/api/v1/agent/alerts",
                 reply(200, R"([{"id":1,"severity":"high","message":"m","created_at":"now"}])"));
    server.reply("GET", "/api/v1/vpn/keys", reply(200, R"({"keys":[{"id":7,"name":"laptop"}]})"));
    server.reply("GET", "/api/v1/vpn/keys/7/config", reply(200, vpn_config));
    server.reply("POST", "/api/v1/scan/file", reply(200, R"({"id":"job-1"})"));
    server.reply("GET", "/api/v1/scan/job-1",
                 reply(200, R"({"status":"completed","threat_level":"low","ml_score":0.25})"));
}

// The scan's file: every byte value, repeated past nginx's in-memory body buffer.
std::string scan_bytes() {
    std::string bytes;
    // The loop gives 4 * 1024 * 1024 = 4194304 bytes. Since 7 and 256 share no factor, each run of
    // 256 consecutive i yields all 256 byte values; for example, i = 37 gives 259 % 256 = 3.
    for (int i = 0; i < 4 * 1024 * 1024; ++i) {
        bytes += static_cast<char>(i * 7 % 256);
    }
    return bytes;
}

TEST(ReverseProxy, CommandsPassOverHttp2AndHttp11) {
    // A missing nginx is a skip only outside CI. In CI the test goes on, and Nginx::start's error
    // fails the assertion below.
    if (!server_program("nginx") && !test_support::in_ci()) {
        GTEST_SKIP() << "nginx is not installed (scripts/setup installs it)";
    }
    TempFolder folder;
    const std::string file_bytes = scan_bytes();
    const std::string file = folder.write("sample.bin", file_bytes);
    test_support::write_script(folder / "bin/wireguard.exe", "exit 0\n");
    // Only APPDATA has a value, so whatever connect_vpn writes under it lands in folder/appdata,
    // where the vpn.conf check looks.
    const vpn::TunnelEnvironment tunnel{
        .getenv = [&](const std::string& name) -> std::optional<std::string> {
            if (name == "APPDATA") {
                return folder / "appdata";
            }
            return std::nullopt;
        },
        .own_folder = folder / "bin"};

    // Each pass gets a fresh back-end and nginx, so received() and access.log hold only that
    // pass's six requests. The folder, the file and the tunnel are shared by both passes.
    for (const bool http2 : {true, false}) {
        SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
        TestBackend server;
        script(server);
        // nginx forwards to the back-end's TLS port, while the client is pointed at nginx's own
        // port under the name localhost, the name the certificate is given for.
        auto nginx = Nginx::start({.upstream = "https://127.0.0.1:" + std::to_string(server.port()),
                                   .http2 = http2,
                                   .cert_file = HALVOREN_DEV_CERT_FILE,
                                   .key_file = HALVOREN_DEV_KEY_FILE});
        ASSERT_TRUE(nginx.has_value()) << nginx.error();
        const auto config =
            test_support::config_for("https://localhost:" + std::to_string((*nginx)->port()));

        backend::TokenState tokens;
        auto signed_in = backend::login(config, tokens, "me@example.com", "pw");
        ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
        EXPECT_EQ(signed_in->tier, "pro");

        auto alerts = threats::get_alerts(config, tokens, 50);
        ASSERT_TRUE(alerts.has_value()) << alerts.error();
        ASSERT_EQ(alerts->size(), 1u);
        EXPECT_EQ(alerts->front().severity, "high");

        auto keys = vpn::get_vpn_keys(config, tokens);
        ASSERT_TRUE(keys.has_value()) << keys.error();
        ASSERT_EQ(keys->size(), 1u);
        EXPECT_EQ(keys->front().name, "laptop");

        vpn::VpnState vpn_state;
        auto connected = vpn::connect_vpn(config, tokens, vpn_state, tunnel, 7);
        ASSERT_TRUE(connected.has_value()) << connected.error();
        EXPECT_EQ(test_support::read_text(folder / "appdata/Halvoren/vpn.conf"), vpn_config);

        auto scanned = threats::scan_file(config, tokens, file, [](auto) {});
        ASSERT_TRUE(scanned.has_value()) << scanned.error();
        EXPECT_EQ(scanned->threat_level, "low");
        // 0.25 is exact in binary, so comparing the double with EXPECT_EQ is exact.
        EXPECT_EQ(scanned->score, 0.25);

        // nginx's $server_protocol writes HTTP/2 as "HTTP/2.0". The trailing space is the one the
        // log_format puts before $request_uri, and $request_uri keeps the query, hence ?limit=50.
        const std::string protocol = http2 ? "HTTP/2.0 " : "HTTP/1.1 ";
        const std::vector<std::string> expected = {
            protocol + "/api/v1/auth/login", protocol + "/api/v1/agent/alerts?limit=50",
            protocol + "/api/v1/vpn/keys",   protocol + "/api/v1/vpn/keys/7/config",
            protocol + "/api/v1/scan/file",  protocol + "/api/v1/scan/job-1"};
        // nginx logs a request once its reply is sent, which may come after the client has it.
        std::vector<std::string> logged;
        // logged is reassigned on each poll, so the comparison below uses the last read of the
        // log.
        test_support::eventually(
            [&] { return (logged = (*nginx)->requests()).size() >= expected.size(); });
        EXPECT_EQ(logged, expected);
        const auto seen = server.received();
        ASSERT_EQ(seen.size(), 6u);
        // The loop starts at 1 because the login request is sent before any token exists.
        for (std::size_t i = 1; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].header("authorization"), "Bearer tok") << seen[i].path;
        }
        // Index 4 is the upload. The file's bytes sit inside a larger body, so they are searched
        // for rather than compared whole.
        EXPECT_NE(seen[4].body.find(file_bytes), std::string::npos);
    }
}

}  // namespace
}  // namespace halvoren::networks

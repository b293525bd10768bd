// The dispatcher's arms: argument reading in order, replies, and rejections.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/handle_command.h"
#include "platform/json/json.h"
#include "support/backend_fixture.h"
#include "test_backend.h"

namespace json = halvoren::platform::json;
namespace webshell = halvoren::platform::webshell;
using halvoren::lib::CommandContext;
using halvoren::lib::handle_command;

namespace {

// The window shell with no window and no tray icon (both gone, as after the window was
// closed): the window and tray commands then reply null.
class ShellWithoutWindows : public webshell::AppHandle {
  public:
    // No window under any label, so show_window and hide_window find nothing to act on.
    webshell::Window* get_window(std::string_view) override { return nullptr; }
    webshell::TrayIcon* tray_by_id(std::string_view) override { return nullptr; }
    // There is no tray icon to update and no way to make one, because creation always fails with
    // an error text.
    webshell::Status create_tray(webshell::TrayDescription) override {
        return std::unexpected(std::string("no tray here"));
    }
    // Any call counts as a test failure instead of ending the process.
    void exit(int) override { ADD_FAILURE() << "no command may end the program"; }
};

// What one call produced: handled is handle_command's return value, answered whether the responder
// ran, resolved whether it ran as a success, and json the text it was given.
struct Answer {
    bool handled = false;
    bool answered = false;
    bool resolved = false;
    std::string json;
};

class Dispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every request goes to the local test server, and its certificate is added as an extra CA
        // so the TLS connection to it verifies.
        context_.backend.base_url = server_.base_url();
        context_.backend.client.timeout = std::chrono::seconds(5);
        context_.backend.client.extra_ca_file = halvoren::devtools::TestBackend::certificate_file();
        // The pause does nothing, so any waiting a command does between steps costs no time.
        context_.pause = [](std::chrono::milliseconds) {};
        context_.tunnel = halvoren::vpn::process_tunnel_environment();
    }

    // The responder fills answer in place, so the result is complete only if handle_command
    // answers before it returns; a second answer records a failure.
    Answer call_with(const std::string& name, webshell::Payload payload) {
        Answer answer;
        webshell::CommandCall call(name, std::move(payload), shell_,
                                   [&](bool resolved, std::string text) {
                                       EXPECT_FALSE(answer.answered) << "answered twice";
                                       answer.answered = true;
                                       answer.resolved = resolved;
                                       answer.json = std::move(text);
                                   });
        answer.handled = handle_command(context_, call);
        return answer;
    }
    Answer call(const std::string& name, const std::string& args_json) {
        // Arguments are written as JSON text and parsed into the payload's value form.
        auto args = json::parse(args_json);
        EXPECT_TRUE(args) << args_json;
        return call_with(name, webshell::Payload(std::move(*args)));
    }

    // The rejection's text: every rejection is a JSON string.
    static std::string rejection(const Answer& answer) {
        EXPECT_TRUE(answer.handled);
        EXPECT_TRUE(answer.answered);
        EXPECT_FALSE(answer.resolved) << answer.json;
        const auto value = json::parse(answer.json);
        EXPECT_TRUE(value && value->is_string()) << answer.json;
        return value && value->is_string() ? value->get<std::string>() : "";
    }
    // The raw JSON text of a success is compared as a string, so key order in replies matters.
    static std::string reply(const Answer& answer) {
        EXPECT_TRUE(answer.handled);
        EXPECT_TRUE(answer.answered);
        EXPECT_TRUE(answer.resolved) << answer.json;
        return answer.json;
    }

    halvoren::devtools::TestBackend server_;
    ShellWithoutWindows shell_;
    halvoren::lib::AppState state_;
    // state_ is declared before context_, so it already exists when context_ binds to it; the
    // remaining fields are filled in SetUp.
    CommandContext context_{.backend = {}, .pause = {}, .tunnel = {}, .state = state_};
};

}  // namespace

// A name that is not exactly a command gets false back and no answer, leaving the call for the
// shell.
TEST_F(Dispatch, UnknownNamesAreLeftToTheShellUnanswered) {
    for (const char* name : {"Login", "login ", "get_vpn_key", "plugin:store|load"}) {
        const Answer answer = call(name, "{}");
        EXPECT_FALSE(answer.handled) << name;
        EXPECT_FALSE(answer.answered) << name;
    }
}

TEST_F(Dispatch, CommandsWithoutResultsReplyNull) {
    // Signed out, without a window or tray icon: none of these needs either.
    EXPECT_EQ(reply(call("logout", "{}")), "null");
    // Arguments these commands do not read, such as app here, are ignored.
    EXPECT_EQ(reply(call("show_window", R"({"app":"ignored"})")), "null");
    EXPECT_EQ(reply(call("hide_window", "{}")), "null");
    EXPECT_EQ(reply(call("update_tray_status", R"({"protected":false})")), "null");
    // get_vpn_status answers with a record even when disconnected, with server null; the extra key
    // is not read.
    EXPECT_EQ(reply(call("get_vpn_status", R"({"extra":1})")),
              R"({"connected":false,"server":null})");
    // None of these commands sends a request.
    EXPECT_TRUE(server_.received().empty());
}

// Argument reading runs before the sign-in check, one key at a time in a fixed order: with neither
// key present email is reported, and password only once email is there.
TEST_F(Dispatch, ArgumentErrorsComeFirstInReadingOrderEvenWhenSignedOut) {
    struct Case {
        const char* name;
        const char* args;
        const char* text;  // the whole rejection, or its beginning when it ends in ": "
    };
    // Wrong types get a prefix check because their detail text is not fixed here. 2147483648 is
    // 2^31, one past the largest signed 32-bit value. Keys are case-sensitive, so deviceid does
    // not supply deviceId, and a bare JSON string has no path key.
    const Case cases[] = {
        {"login", "{}",
         "invalid args `email` for command `login`: command login missing required key email"},
        {"login", R"({"email":"a@b.c"})",
         "invalid args `password` for command `login`: command login missing required key "
         "password"},
        {"login", R"({"email":5,"password":5})", "invalid args `email` for command `login`: "},
        {"login", R"({"email":null,"password":"x"})", "invalid args `email` for command `login`: "},
        {"get_alerts", R"({"limit":2147483648})",
         "invalid args `limit` for command `get_alerts`: "},
        {"get_alerts", R"({"limit":5.5})", "invalid args `limit` for command `get_alerts`: "},
        {"get_alerts", R"({"limit":"5"})", "invalid args `limit` for command `get_alerts`: "},
        {"connect_vpn", "{}",
         "invalid args `deviceId` for command `connect_vpn`: command connect_vpn missing required "
         "key deviceId"},
        {"connect_vpn", R"({"deviceid":1})",
         "invalid args `deviceId` for command `connect_vpn`: command connect_vpn missing required "
         "key deviceId"},
        {"scan_file", R"("C:/x")",
         "invalid args `path` for command `scan_file`: command scan_file missing required key "
         "path"},
        {"update_tray_status", R"({"protected":"true"})",
         "invalid args `protected` for command `update_tray_status`: "},
        {"update_tray_status", R"({"protected":1})",
         "invalid args `protected` for command `update_tray_status`: "},
    };
    for (const Case& c : cases) {
        const std::string text = rejection(call(c.name, c.args));
        const std::string expected = c.text;
        // A case ending in ": " must be followed by some detail, hence the length check; otherwise
        // the whole text must match.
        if (expected.ends_with(": ")) {
            EXPECT_TRUE(text.starts_with(expected) && text.size() > expected.size())
                << c.name << ' ' << c.args << " -> " << text;
        } else {
            EXPECT_EQ(text, expected) << c.name << ' ' << c.args;
        }
    }
    // No case reaches the network, since each fails on its arguments.
    EXPECT_TRUE(server_.received().empty());
}

// A bytes payload where a JSON object is read fails on the first key, with wording of its own.
TEST_F(Dispatch, RawBytesInPlaceOfTheArgumentObjectAreRefusedAsSuch) {
    EXPECT_EQ(rejection(call_with("scan_file", webshell::Payload(std::vector<std::uint8_t>{1, 2}))),
              "invalid args `path` for command `scan_file`: command scan_file expected a value for "
              "key path but the IPC call used a bytes payload");
    // Commands without arguments never look at them.
    EXPECT_EQ(reply(call_with("logout", webshell::Payload(std::vector<std::uint8_t>{1}))), "null");
}

// These arguments all read cleanly, including limits of -1 and 0, so each call gets as far as the
// sign-in check and fails there without a request.
TEST_F(Dispatch, ValidArgumentsWhileSignedOutMeetTheSignIn) {
    for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
             {"get_alerts", R"({"limit":-1})"},
             {"get_alerts", R"({"limit":0})"},
             {"connect_vpn", R"({"deviceId":7})"},
             {"scan_file", R"({"path":"/no/such/file"})"},
             {"get_vpn_keys", "{}"},
             {"get_threat_stats", "{}"},
             {"get_subscription", "{}"}}) {
        EXPECT_EQ(rejection(call(name, args)), "Not authenticated") << name << ' ' << args;
    }
    EXPECT_TRUE(server_.received().empty());
}

// Login stores the returned token in the shared state and each later call sends it, so the calls
// must stay in this order.
TEST_F(Dispatch, RecordsAndListsAreWrittenByTheirWriters) {
    server_.reply("POST", "/api/v1/auth/login",
                  halvoren::test_support::reply(
                      200, R"({"email":"Me@Example.com","tier":"pro","access_token":"t-1"})"));
    // The reply's keys come in the writer's order, not the server's, the email keeps the server's
    // case, and the unread app argument is ignored.
    EXPECT_EQ(reply(call("login", R"({"email":"me@example.com","password":"pw","app":1})")),
              R"({"access_token":"t-1","tier":"pro","email":"Me@Example.com"})");

    server_.reply("GET", "/api/v1/agent/alerts",
                  halvoren::test_support::reply(
                      200, R"({"alerts":[{"id":2,"severity":"high"},{"id":"x"},{"id":1}]})"));
    // The alert whose id is a string is dropped. The others keep the server's order and get
    // defaults for missing fields: severity medium, message Unknown alert, file_path null and
    // created_at empty.
    EXPECT_EQ(
        reply(call("get_alerts", R"({"limit":5})")),
        R"([{"id":2,"severity":"high","message":"Unknown alert","file_path":null,"created_at":""},)"
        R"({"id":1,"severity":"medium","message":"Unknown alert","file_path":null,"created_at":""}])");
    server_.reply("GET", "/api/v1/vpn/keys", halvoren::test_support::reply(200, R"({"keys":[]})"));
    EXPECT_EQ(reply(call("get_vpn_keys", "{}")), "[]");
    server_.reply(
        "GET", "/api/v1/agent/stats",
        halvoren::test_support::reply(200, R"({"high":1,"critical":2,"total_alerts":3})"));
    // Counts are written in the writer's key order, whatever order the server used.
    EXPECT_EQ(reply(call("get_threat_stats", "{}")), R"({"total_alerts":3,"critical":2,"high":1})");
    // A command's error text reaches the page unchanged.
    server_.reply("GET", "/api/v1/shopify/subscription",
                  halvoren::test_support::reply(401, "expired"));
    // Two replies queued for one route are served in turn: the 401 to the first request and the
    // 200 to the second.
    server_.reply("GET", "/api/v1/shopify/subscription",
                  halvoren::test_support::reply(200, R"({"is_active":false})"));
    EXPECT_EQ(rejection(call("get_subscription", "{}")), "Failed to fetch subscription (401)");
    // A missing tier becomes free.
    EXPECT_EQ(reply(call("get_subscription", "{}")), R"({"tier":"free","is_active":false})");

    const auto requests = server_.received();
    // Six requests: login, alerts, keys, stats and two subscription fetches. Index 1 is the alerts
    // call, which carries the limit as a query and the token from login.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[1].query, "limit=5");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer t-1");
}

// The program's commands through the real bridge while nobody is signed in: argument errors
// come before the command runs, and the commands that need no sign-in answer.
#include <gtest/gtest.h>

#include "bridge/program_fixture.h"

namespace halvoren::test_support {
namespace {

using nlohmann::json;

// Gives the tests below their own suite name while sharing ProgramTest's single program, which
// SetUpTestSuite starts once for the suite.
class BridgeCommands : public ProgramTest {};

// The fixed start of every argument refusal. For example, invalid_args("email", "login") gives
// "invalid args `email` for command `login`: ".
std::string invalid_args(const std::string& key, const std::string& command) {
    return "invalid args `" + key + "` for command `" + command + "`: ";
}

TEST_F(BridgeCommands, ArgumentErrorsAreRefusedBeforeTheCommandRuns) {
    struct Case {
        const char* name;
        std::optional<json> args;
        std::string rejection;  // the whole text, or its start when whole is false
        // When false, only the prefix is checked, because the cause that follows is not pinned
        // down; it must still be there.
        bool whole;
    };
    // Missing and unset arguments give the same text, and a single string in place of an object
    // reads as a missing key. The limit bounds mirror the accepted ones in the next test:
    // 2147483648 is one past 2147483647 and -2147483649 one below -2147483648, so the limit is
    // read as a 32-bit signed value. "deviceid" is refused while "deviceId" passes, so keys are
    // matched case by case.
    const Case cases[] = {
        // Missing keys name the first argument that cannot be read.
        {"login", json::object(),
         invalid_args("email", "login") + "command login missing required key email", true},
        {"login", std::nullopt,
         invalid_args("email", "login") + "command login missing required key email", true},
        {"login", json{{"email", "a@b.test"}},
         invalid_args("password", "login") + "command login missing required key password", true},
        {"login", json{{"email", 5}, {"password", "pw"}}, invalid_args("email", "login"), false},
        {"login", json{{"email", nullptr}, {"password", "pw"}},
         invalid_args("email", "login") + "invalid type: null", false},
        // The limit is read before the sign-in is looked at.
        {"get_alerts", json{{"limit", 2147483648LL}}, invalid_args("limit", "get_alerts"), false},
        {"get_alerts", json{{"limit", 5.5}}, invalid_args("limit", "get_alerts"), false},
        {"get_alerts", json{{"limit", "5"}}, invalid_args("limit", "get_alerts"), false},
        {"get_alerts", json{{"limit", -2147483649LL}}, invalid_args("limit", "get_alerts"), false},
        {"get_alerts", json::object(),
         invalid_args("limit", "get_alerts") + "command get_alerts missing required key limit",
         true},
        {"connect_vpn", json::object(),
         invalid_args("deviceId", "connect_vpn") +
             "command connect_vpn missing required key deviceId",
         true},
        {"connect_vpn", json{{"deviceid", 3}}, invalid_args("deviceId", "connect_vpn"), false},
        // Something other than an object of named arguments.
        {"scan_file", json("/tmp/eicar.com"),
         invalid_args("path", "scan_file") + "command scan_file missing required key path", true},
        {"scan_file", json::array({47, 116, 109, 112}),
         invalid_args("path", "scan_file") +
             "command scan_file expected a value for key path but the IPC call used a bytes "
             "payload",
         true},
        {"update_tray_status", json{{"protected", "true"}},
         invalid_args("protected", "update_tray_status"), false},
        {"update_tray_status", json{{"protected", 1}},
         invalid_args("protected", "update_tray_status"), false},
        {"update_tray_status", json::object(),
         invalid_args("protected", "update_tray_status") +
             "command update_tray_status missing required key protected",
         true},
    };
    for (const auto& c : cases) {
        // Names the case in every failure message; a case with no arguments shows "(no args)".
        const std::string label =
            std::string(c.name) + " " + (c.args ? c.args->dump() : std::string("(no args)"));
        // The nullopt case passes no arguments at all, rather than an empty object.
        auto outcome = driver().invoke(c.name, c.args);
        // A failed outcome means the call itself did not go through the driver, which is a
        // different thing from the command refusing. The test stops here, because nothing after it
        // could be read.
        ASSERT_TRUE(outcome) << label << ": " << outcome.error().text();
        EXPECT_FALSE(outcome->ok) << label;
        // Asserted rather than expected, because get<std::string> below needs a string.
        ASSERT_TRUE(outcome->value.is_string()) << label << ": " << outcome->value.dump();
        const auto text = outcome->value.get<std::string>();
        if (c.whole) {
            EXPECT_EQ(text, c.rejection) << label;
        } else {
            EXPECT_TRUE(text.starts_with(c.rejection)) << label << ": " << text;
            // Prefix alone is not enough: an empty cause after it also fails.
            EXPECT_GT(text.size(), c.rejection.size()) << label << ": the cause is missing";
        }
    }
}

TEST_F(BridgeCommands, CommandsThatNeedTheSignInSayNotAuthenticated) {
    // The same commands with well-formed arguments get past the reader and stop at the
    // sign-in, also with extra keys and values at the edges of the range.
    struct Case {
        const char* name;
        json args;
    };
    // The limits 2147483647 and -2147483648 are the ends of the 32-bit signed range, and they are
    // accepted. Extra keys, such as "extra" and "ignored", pass the reader untouched.
    const Case cases[] = {
        {"get_alerts", json{{"limit", 0}}},
        {"get_alerts", json{{"limit", -1}}},
        {"get_alerts", json{{"limit", 2147483647}}},
        {"get_alerts", json{{"limit", -2147483648LL}, {"extra", true}}},
        {"connect_vpn", json{{"deviceId", 7}}},
        {"get_vpn_keys", json::object()},
        {"get_subscription", json{{"ignored", 1}}},
        {"get_threat_stats", json::object()},
    };
    for (const auto& c : cases) {
        auto outcome = driver().invoke(c.name, c.args);
        ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().text();
        EXPECT_FALSE(outcome->ok) << c.name << " " << c.args.dump();
        // The refusal is compared as JSON, so the value must be exactly this string.
        EXPECT_EQ(outcome->value, "Not authenticated") << c.name << " " << c.args.dump();
    }

    // Signing out while signed out is no error.
    auto signed_out = driver().invoke("logout", json{{"extra", "ignored"}});
    ASSERT_TRUE(signed_out) << signed_out.error().text();
    EXPECT_TRUE(signed_out->ok) << signed_out->value.dump();
    // A successful sign-out answers with null.
    EXPECT_TRUE(signed_out->value.is_null());
}

TEST_F(BridgeCommands, WindowAndVpnStatusCommandsAnswerWhileSignedOut) {
    // Checked first so that the opening step really hides a window that is already hidden.
    ASSERT_TRUE(window_becomes(false)) << "the window starts hidden";
    struct Step {
        const char* name;
        json args;
        bool visible_after;
    };
    // The steps run in order, and each visible_after is the state the earlier steps leave plus
    // this call. Extra keys must not change the result.
    const Step steps[] = {
        {"hide_window", json::object(), false},  // hiding a hidden window
        {"show_window", json::object(), true},
        {"show_window", json{{"app", "ignored"}}, true},  // showing a shown one
        {"hide_window", json{{"app", 1}}, false},
        {"show_window", json::object(), true},
        {"hide_window", json::object(), false},
    };
    for (const auto& step : steps) {
        const std::string label = std::string(step.name) + " " + step.args.dump();
        auto outcome = driver().invoke(step.name, step.args);
        ASSERT_TRUE(outcome) << label << ": " << outcome.error().text();
        EXPECT_TRUE(outcome->ok) << label << ": " << outcome->value.dump();
        EXPECT_TRUE(outcome->value.is_null()) << label << ": " << outcome->value.dump();
        // Polled for up to ten seconds, because the display may change after the call has already
        // answered.
        EXPECT_TRUE(window_becomes(step.visible_after)) << label;
    }

    // The tooltip follows each accepted call, and a refused one leaves it as it was.
    struct TrayStep {
        json args;
        bool accepted;
        const char* tooltip_after;
    };
    // The state carries over from step to step: the refused "true", 1 and empty-object calls keep
    // whichever tooltip the last accepted call set.
    const TrayStep tray_steps[] = {
        {json{{"protected", false}}, true, "Halvoren — At Risk"},
        {json{{"protected", "true"}}, false, "Halvoren — At Risk"},
        {json{{"protected", 1}}, false, "Halvoren — At Risk"},
        {json{{"protected", true}}, true, "Halvoren — Protected"},
        {json{{"protected", true}}, true, "Halvoren — Protected"},
        {json::object(), false, "Halvoren — Protected"},
    };
    for (const auto& step : tray_steps) {
        auto outcome = driver().invoke("update_tray_status", step.args);
        ASSERT_TRUE(outcome) << outcome.error().text();
        EXPECT_EQ(outcome->ok, step.accepted) << step.args.dump() << ": " << outcome->value.dump();
        if (step.accepted) {
            EXPECT_TRUE(outcome->value.is_null());
        }
        auto tooltip = tray_tooltip();
        ASSERT_TRUE(tooltip) << tooltip.error();
        // The quotes come from GVariant's printed form and make the match cover the whole title.
        // For example "'Halvoren — At Risk'" is looked for, not just a part of it.
        EXPECT_NE(tooltip->find(std::string("'") + step.tooltip_after + "'"), std::string::npos)
            << step.args.dump() << ": " << *tooltip;
    }

    for (const json& args : {json::object(), json{{"server", "x"}}}) {
        auto status = driver().invoke("get_vpn_status", args);
        ASSERT_TRUE(status) << status.error().text();
        EXPECT_TRUE(status->ok);
        // While signed out, the status is not connected with a null server, whatever arguments are
        // sent.
        EXPECT_EQ(status->value, (json{{"connected", false}, {"server", nullptr}}));
    }
}

}  // namespace
}  // namespace halvoren::test_support

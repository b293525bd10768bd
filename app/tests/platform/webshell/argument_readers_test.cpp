/*
 * Exercises the typed argument readers on CommandCall objects built from JSON text or from a raw
 * byte payload, checking both the values returned and the exact error texts. Each error is the
 * prefix "invalid args `key` for command `name`: " followed by a cause. The cause is a missing
 * key, a bytes payload, or a type or range mismatch that names what was found. A stub application
 * handle lets calls be built, and one test checks that read_app returns that very handle.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/webshell/command_call.h"

namespace halvoren::platform::webshell {
namespace {

// Reading arguments never touches the application; the readers only hand it on.
class NoApp final : public AppHandle {
  public:
    // Lookups find nothing, tray creation fails with a fixed text and exit does nothing, so the
    // handle has no observable state.
    Window* get_window(std::string_view) override { return nullptr; }
    TrayIcon* tray_by_id(std::string_view) override { return nullptr; }
    Status create_tray(TrayDescription) override { return std::unexpected("no tray"); }
    void exit(int) override {}
};

// One shared instance, so the handle read back from a call can be compared by address.
NoApp app;

CommandCall call_with(std::string_view args_json) {
    // The parse result is dereferenced, so each caller must pass well-formed JSON. The call is
    // always named "cmd", which lets the last test show that errors name the command given to the
    // reader instead.
    return CommandCall("cmd", *json::parse(args_json), app, nullptr);
}

CommandCall call_with_bytes() {
    // Builds a call whose payload is three raw bytes instead of JSON, the case every reader must
    // refuse.
    return CommandCall("cmd", std::vector<std::uint8_t>{1, 2, 3}, app, nullptr);
}

TEST(ArgumentReaders, ReadValuesOfTheirType) {
    EXPECT_EQ(read_string(call_with(R"({"email":"a@b.c"})"), "login", "email"), "a@b.c");
    EXPECT_EQ(read_string(call_with(R"({"email":""})"), "login", "email"), "");
    EXPECT_EQ(read_string(call_with(R"({"email":"ünï\u0000x"})"), "login", "email"),
              std::string("ünï\0x", 7));
    EXPECT_EQ(read_i32(call_with(R"({"limit":5})"), "get_alerts", "limit"), 5);
    EXPECT_EQ(read_i32(call_with(R"({"limit":0})"), "get_alerts", "limit"), 0);
    EXPECT_EQ(read_i32(call_with(R"({"limit":-1})"), "get_alerts", "limit"), -1);
    EXPECT_EQ(read_i32(call_with(R"({"limit":2147483647})"), "get_alerts", "limit"), 2147483647);
    // The minimum is written as -2147483647 - 1 so that it stays an int; the literal 2147483648
    // alone does not fit in int.
    EXPECT_EQ(read_i32(call_with(R"({"limit":-2147483648})"), "get_alerts", "limit"),
              -2147483647 - 1);
    EXPECT_EQ(read_bool(call_with(R"({"protected":true})"), "update_tray_status", "protected"),
              true);
    EXPECT_EQ(read_bool(call_with(R"({"protected":false})"), "update_tray_status", "protected"),
              false);
    // Keys beyond the one asked for are ignored.
    EXPECT_EQ(read_i32(call_with(R"({"deviceId":7,"app":{"x":1},"extra":null})"), "connect_vpn",
                       "deviceId"),
              7);
}

TEST(ArgumentReaders, ReadTheApplicationFromTheCallNeverFromTheArguments) {
    const CommandCall call = call_with(R"({"app":"something else"})");
    // The payload carries its own "app" key, yet the reader returns the handle the call was
    // constructed with.
    EXPECT_EQ(&read_app(call), &app);
}

TEST(ArgumentReaders, RefuseAMissingKeyOrAPayloadThatIsNoObject) {
    const std::string missing =
        "invalid args `path` for command `scan_file`: command scan_file missing required key path";
    // A key differing only in case, or a payload that is a string, null, number or boolean, is
    // reported exactly like an absent key.
    for (const char* args : {"{}", R"({"Path":"x"})", R"("a string")", "null", "5", "true"}) {
        EXPECT_EQ(read_string(call_with(args), "scan_file", "path").error(), missing) << args;
    }
    EXPECT_EQ(read_i32(call_with("{}"), "get_alerts", "limit").error(),
              "invalid args `limit` for command `get_alerts`: command get_alerts missing required "
              "key limit");
    EXPECT_EQ(read_bool(call_with("{}"), "update_tray_status", "protected").error(),
              "invalid args `protected` for command `update_tray_status`: command "
              "update_tray_status missing required key protected");
}

TEST(ArgumentReaders, RefuseABytesPayload) {
    const std::string prefix = "invalid args `path` for command `scan_file`: ";
    const std::string cause =
        "command scan_file expected a value for key path but the IPC call used a bytes payload";
    EXPECT_EQ(read_string(call_with_bytes(), "scan_file", "path").error(), prefix + cause);
    EXPECT_EQ(read_i32(call_with_bytes(), "connect_vpn", "deviceId").error(),
              "invalid args `deviceId` for command `connect_vpn`: command connect_vpn expected a "
              "value for key deviceId but the IPC call used a bytes payload");
    EXPECT_EQ(read_bool(call_with_bytes(), "update_tray_status", "protected").error(),
              "invalid args `protected` for command `update_tray_status`: command "
              "update_tray_status expected a value for key protected but the IPC call used a "
              "bytes payload");
}

TEST(ArgumentReaders, NameWhatTheyFoundAndTheTypeExpected) {
    struct Case {
        const char* value;
        const char* as_string;
        const char* as_i32;
        const char* as_bool;
    };
    // Each row gives the JSON value stored under "k" and the expected cause per reader; nullptr
    // leaves that reader unchecked for the row, as for values it accepts. Integral floats such as
    // 5.0, 1e3 (shown as 1000.0) and -0 (shown as -0.0) are still a floating-point type error for
    // i32. Integers outside -2147483648..2147483647 are an invalid value rather than an invalid
    // type.
    const Case cases[] = {
        {"null", "invalid type: null, expected a string", "invalid type: null, expected i32",
         "invalid type: null, expected a boolean"},
        {"true", "invalid type: boolean `true`, expected a string",
         "invalid type: boolean `true`, expected i32", nullptr},
        {"\"5\"", nullptr, "invalid type: string \"5\", expected i32",
         "invalid type: string \"5\", expected a boolean"},
        {"\"true\"", nullptr, "invalid type: string \"true\", expected i32",
         "invalid type: string \"true\", expected a boolean"},
        {"1", "invalid type: integer `1`, expected a string", nullptr,
         "invalid type: integer `1`, expected a boolean"},
        {"-3", "invalid type: integer `-3`, expected a string", nullptr,
         "invalid type: integer `-3`, expected a boolean"},
        {"5.5", "invalid type: floating point `5.5`, expected a string",
         "invalid type: floating point `5.5`, expected i32",
         "invalid type: floating point `5.5`, expected a boolean"},
        {"5.0", nullptr, "invalid type: floating point `5.0`, expected i32", nullptr},
        {"1e3", nullptr, "invalid type: floating point `1000.0`, expected i32", nullptr},
        {"-0", nullptr, "invalid type: floating point `-0.0`, expected i32", nullptr},
        {"2147483648", nullptr, "invalid value: integer `2147483648`, expected i32", nullptr},
        {"-2147483649", nullptr, "invalid value: integer `-2147483649`, expected i32", nullptr},
        {"18446744073709551615", nullptr,
         "invalid value: integer `18446744073709551615`, expected i32", nullptr},
        {"[1]", "invalid type: sequence, expected a string", "invalid type: sequence, expected i32",
         "invalid type: sequence, expected a boolean"},
        {"{\"a\":1}", "invalid type: map, expected a string", "invalid type: map, expected i32",
         "invalid type: map, expected a boolean"},
    };
    for (const Case& c : cases) {
        // Wraps each value as {"k": value}, so only the type of that one entry varies between
        // rows.
        const CommandCall call = call_with(std::string(R"({"k":)") + c.value + "}");
        const std::string prefix = "invalid args `k` for command `cmd`: ";
        if (c.as_string != nullptr) {
            EXPECT_EQ(read_string(call, "cmd", "k").error(), prefix + c.as_string) << c.value;
        }
        if (c.as_i32 != nullptr) {
            EXPECT_EQ(read_i32(call, "cmd", "k").error(), prefix + c.as_i32) << c.value;
        }
        if (c.as_bool != nullptr) {
            EXPECT_EQ(read_bool(call, "cmd", "k").error(), prefix + c.as_bool) << c.value;
        }
    }
}

TEST(ArgumentReaders, NameTheCommandTheyAreGivenNotTheCallsName) {
    // The dispatcher reads under the command it matched; the call's own name plays no part.
    EXPECT_EQ(read_string(call_with("{}"), "login", "email").error(),
              "invalid args `email` for command `login`: command login missing required key email");
}

}  // namespace
}  // namespace halvoren::platform::webshell

// The records of the threat services: reading alerts and counts by the integer rule, and
// writing the replies with their keys in order.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/json/json.h"
#include "threats/alerts.h"
#include "threats/scan_file.h"
#include "threats/threat_stats.h"

namespace halvoren::threats {
namespace {

namespace json = platform::json;

// A parse failure marks the test failed but still returns a default Value, so the loop checks the
// remaining cases.
json::Value parsed(const std::string& text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(json::Value());
}

// nullopt means read_alert must reject the element.
struct IdCase {
    const char* element;
    std::optional<std::int32_t> id;
};

// An id must be a JSON integer that fits a signed 64-bit value, and it is then cut to its low 32
// bits: 2^32+1 gives 1, 2^63-1 gives -1 and -2^63 gives 0. Whole floats, -0, values past 64 bits,
// strings, booleans, null, arrays and non-object elements give no alert.
TEST(ReadAlert, KeepsOnlyElementsWithAnIntegerIdCutTo32Bits) {
    const IdCase cases[] = {
        {R"({"id": 7})", 7},
        {R"({"id": -3})", -3},
        {R"({"id": 2147483648})", -2147483648},
        {R"({"id": 4294967297})", 1},
        {R"({"id": 9223372036854775807})", -1},
        {R"({"id": -9223372036854775808})", 0},
        {R"({"id": 0})", 0},
        {R"({})", std::nullopt},
        {R"({"id": 3.0})", std::nullopt},
        {R"({"id": 1e2})", std::nullopt},
        {R"({"id": "5"})", std::nullopt},
        {R"({"id": true})", std::nullopt},
        {R"({"id": null})", std::nullopt},
        {R"({"id": -0})", std::nullopt},
        {R"({"id": 9223372036854775808})", std::nullopt},
        {R"({"id": 18446744073709551615})", std::nullopt},
        {R"({"id": -9223372036854775809})", std::nullopt},
        {R"({"id": [1]})", std::nullopt},
        {R"(5)", std::nullopt},
        {R"("id")", std::nullopt},
        {R"([{"id": 1}])", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto alert = read_alert(parsed(c.element));
        ASSERT_EQ(alert.has_value(), c.id.has_value()) << c.element;
        if (alert) {
            EXPECT_EQ(alert->id, *c.id) << c.element;
        }
    }
}

// A field keeps its value only when it is a JSON string, even an empty or padded one. Any other
// type falls back to the default, and a missing or mistyped file_path becomes nullopt, not "".
TEST(ReadAlert, FieldsTakeTheirDefaultsUnlessTheyAreStrings) {
    const auto bare = read_alert(parsed(R"({"id": 1})"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->severity, "medium");
    EXPECT_EQ(bare->message, "Unknown alert");
    EXPECT_EQ(bare->file_path, std::nullopt);
    EXPECT_EQ(bare->created_at, "");

    const auto mistyped = read_alert(
        parsed(R"({"id": 2, "severity": 3, "message": null, "file_path": 7, "created_at": 42})"));
    ASSERT_TRUE(mistyped);
    EXPECT_EQ(mistyped->severity, "medium");
    EXPECT_EQ(mistyped->message, "Unknown alert");
    EXPECT_EQ(mistyped->file_path, std::nullopt);
    EXPECT_EQ(mistyped->created_at, "");

    // Empty strings are values, and strings pass untrimmed.
    const auto empty = read_alert(parsed(
        R"({"id": 3, "severity": "", "message": " Trojan ", "file_path": "", "created_at": ""})"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->severity, "");
    EXPECT_EQ(empty->message, " Trojan ");
    EXPECT_EQ(empty->file_path, std::optional<std::string>(""));
    EXPECT_EQ(empty->created_at, "");
}

// write_alert fixes the key order, writes the int32 minimum unchanged, escapes quotes and
// backslashes, and leaves non-ASCII text as it is.
TEST(WriteAlert, KeysInOrderAndAbsentPathAsNull) {
    EXPECT_EQ(json::dump(write_alert({.id = -2147483648,
                                      .severity = "high",
                                      .message = "Trojan \"x\"",
                                      .file_path = std::nullopt,
                                      .created_at = "2026-01-02T03:04:05Z"})),
              R"({"id":-2147483648,"severity":"high","message":"Trojan \"x\"","file_path":null,)"
              R"("created_at":"2026-01-02T03:04:05Z"})");
    EXPECT_EQ(json::dump(write_alert({.id = 1,
                                      .severity = "",
                                      .message = "m",
                                      .file_path = "C:\\x\\é.exe",
                                      .created_at = ""})),
              R"({"id":1,"severity":"","message":"m","file_path":"C:\\x\\é.exe","created_at":""})");
}

// Each count follows the id rule on its own and defaults to 0: 12.0, "12", null and 2^63 give 0,
// -1 stays, and 4294967298 (2^32+2) is cut to 2. A body that is no object gives all zeros.
TEST(ReadThreatStats, CountsByTheIntegerRule) {
    struct Case {
        const char* reply;
        ThreatStats expected;
    };
    const Case cases[] = {
        {R"({"total_alerts": 12, "critical": 1, "high": 4})", {12, 1, 4}},
        {R"({})", {0, 0, 0}},
        {R"({"total_alerts": 12.0})", {0, 0, 0}},
        {R"({"total_alerts": "12"})", {0, 0, 0}},
        {R"({"total_alerts": null})", {0, 0, 0}},
        {R"({"total_alerts": 9223372036854775808})", {0, 0, 0}},
        {R"({"critical": -1})", {0, -1, 0}},
        {R"({"high": 4294967298})", {0, 0, 2}},
        {R"([{"total_alerts": 1}])", {0, 0, 0}},
        {R"(null)", {0, 0, 0}},
    };
    for (const auto& c : cases) {
        const ThreatStats stats = read_threat_stats(parsed(c.reply));
        EXPECT_EQ(stats.total_alerts, c.expected.total_alerts) << c.reply;
        EXPECT_EQ(stats.critical, c.expected.critical) << c.reply;
        EXPECT_EQ(stats.high, c.expected.high) << c.reply;
    }
}

TEST(WriteThreatStats, KeysInOrder) {
    EXPECT_EQ(json::dump(write_threat_stats({.total_alerts = 12, .critical = -1, .high = 0})),
              R"({"total_alerts":12,"critical":-1,"high":0})");
}

// A present ml_score alone decides the score: a number is taken, even a large integer converted to
// double, and null or a string gives 0.0 without falling back to score. Only without ml_score is a
// numeric score used; otherwise, or for a non-object body, the score is 0.
TEST(ReadScanResult, ScoreFromMlScoreElseScore) {
    struct Case {
        const char* reply;
        double score;
    };
    const Case cases[] = {
        {R"({"ml_score": 0.87, "score": 5})", 0.87},
        {R"({"ml_score": null, "score": 0.5})", 0.0},
        {R"({"ml_score": "0.9", "score": 0.5})", 0.0},
        {R"({"score": 1})", 1.0},
        {R"({"score": "0.5"})", 0.0},
        {R"({"score": true})", 0.0},
        {R"({})", 0.0},
        {R"({"ml_score": -2})", -2.0},
        {R"({"ml_score": 18446744073709551615})", 18446744073709551615.0},
        {R"({"ml_score": 9223372036854775808})", 9223372036854775808.0},
        {R"([0.5])", 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_scan_result(parsed(c.reply), "clean").score, c.score) << c.reply;
    }
}

// threat_level is copied only from a string, empty included, and is "unknown" otherwise; status
// comes from the second argument.
TEST(ReadScanResult, ThreatLevelOnlyFromAString) {
    EXPECT_EQ(read_scan_result(parsed(R"({"threat_level": "high"})"), "done").threat_level, "high");
    EXPECT_EQ(read_scan_result(parsed(R"({"threat_level": ""})"), "done").threat_level, "");
    EXPECT_EQ(read_scan_result(parsed(R"({"threat_level": 3})"), "done").threat_level, "unknown");
    EXPECT_EQ(read_scan_result(parsed(R"({})"), "done").threat_level, "unknown");
    EXPECT_EQ(read_scan_result(parsed(R"({})"), "failed").status, "failed");
}

// The score is written as a JSON number, zero included, between threat_level and status.
TEST(WriteScanResult, KeysInOrderAndScoreAsANumber) {
    EXPECT_EQ(json::dump(
                  write_scan_result({.threat_level = "low", .score = 0.87, .status = "completed"})),
              R"({"threat_level":"low","score":0.87,"status":"completed"})");
    const json::Value zero =
        write_scan_result({.threat_level = "unknown", .score = 0, .status = ""});
    EXPECT_TRUE(zero["score"].is_number());
    EXPECT_EQ(zero["score"].get<double>(), 0.0);
}

}  // namespace
}  // namespace halvoren::threats

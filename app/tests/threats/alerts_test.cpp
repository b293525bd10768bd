// get_alerts and get_threat_stats against the local back-end over real TLS.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "threats/alerts.h"
#include "threats/fixture.h"
#include "threats/threat_stats.h"

namespace halvoren::threats {
namespace {

namespace json = platform::json;
using devtools::TestBackend;
using testing::config_for;
using testing::error_of;
using testing::reply;
using testing::SignedIn;
using testing::unreachable_base_url;

// The two paths the fake back-end answers on; the network-error checks below also build the
// expected URL from them.
constexpr const char* alerts_path = "/api/v1/agent/alerts";
constexpr const char* stats_path = "/api/v1/agent/stats";

// Serialises a list through write_alert into one JSON array, so a test can compare the exact text
// with key order included; an empty list gives "[]".
std::string written(const std::vector<Alert>& alerts) {
    json::Value out = json::Value::array();
    for (const Alert& alert : alerts) {
        out.push_back(write_alert(alert));
    }
    return json::dump(out);
}

// Keeps just the ids in list order, so a whole result can be compared in one check.
std::vector<std::int32_t> ids(const std::vector<Alert>& alerts) {
    std::vector<std::int32_t> out;
    for (const Alert& alert : alerts) {
        out.push_back(alert.id);
    }
    return out;
}

using GetAlerts = SignedIn;
using GetThreatStats = SignedIn;

// Only an array under "alerts" or a top-level array is read, and "alerts" wins over "items". Every
// other shape still succeeds with an empty list: null or an object under "alerts", an object
// without it, null, and scalars.
TEST_F(GetAlerts, ChoosesTheListFromAnAlertsArrayOrABareArray) {
    struct Case {
        const char* body;
        std::vector<std::int32_t> ids;
    };
    const Case cases[] = {
        {R"({"alerts": [{"id": 1}, {"id": 2}]})", {1, 2}},
        {R"({"alerts": [{"id": 1}], "items": [{"id": 9}]})", {1}},
        {R"([{"id": 3}, {"id": 4}])", {3, 4}},
        {R"({"alerts": null})", {}},
        {R"({"alerts": {"id": 1}})", {}},
        {R"({"items": [{"id": 1}]})", {}},
        {R"({})", {}},
        {R"(null)", {}},
        {R"("alerts")", {}},
        {R"(7)", {}},
        {R"(true)", {}},
    };
    for (const auto& c : cases) {
        TestBackend backend;
        backend.reply("GET", alerts_path, reply(200, c.body));
        const auto alerts = get_alerts(config_for(backend.base_url()), tokens, 5);
        ASSERT_TRUE(alerts.has_value()) << c.body << ": " << alerts.error();
        EXPECT_EQ(ids(*alerts), c.ids) << c.body;
    }
}

// Elements without an integer id are dropped instead of failing the call, and the rest keep reply
// order and duplicates. 3.0, 1e2, "5", true, null, -0, ids at or above 2^63, and the bare 5, "s"
// and [1] are rejected. Ids are cut to their low 32 bits: 2147483648 (2^31) becomes -2147483648,
// 4294967297 (2^32+1) becomes 1, 2^63-1 becomes -1 and -2^63 becomes 0. The limit of 5 does not
// trim the nine results.
TEST_F(GetAlerts, KeepsIntegerIdElementsInOrderWithDuplicatesAndNoCut) {
    server.reply("GET", alerts_path, reply(200, R"({"alerts": [
                      {"id": 1}, {}, {"id": 3.0}, {"id": 1e2}, {"id": "5"}, {"id": true},
                      {"id": null}, {"id": -0}, {"id": 9223372036854775808},
                      {"id": 18446744073709551615}, 5, "s", [1],
                      {"id": 2}, {"id": 1}, {"id": -3}, {"id": 2147483648},
                      {"id": 4294967297}, {"id": 9223372036854775807},
                      {"id": -9223372036854775808}, {"id": 8}]})"));
    const auto alerts = get_alerts(config(), tokens, 5);
    ASSERT_TRUE(alerts.has_value()) << alerts.error();
    EXPECT_EQ(ids(*alerts), (std::vector<std::int32_t>{1, 2, 1, -3, -2147483648, 1, -1, 0, 8}));
}

// Input key order does not matter, because each alert is written as id, severity, message,
// file_path, created_at. Missing or non-string fields become "medium", "Unknown alert", null and
// "", while the empty strings of alert 12 are kept as given.
TEST_F(GetAlerts, WritesEachAlertWithItsDefaultsAndKeysInOrder) {
    server.reply("GET", alerts_path, reply(200, R"([
                      {"created_at": "2026-01-02T03:04:05Z", "file_path": "C:\\x.exe",
                       "message": "Trojan", "severity": "critical", "id": 10},
                      {"id": 11},
                      {"id": 12, "severity": "", "message": "", "file_path": null,
                       "created_at": 42},
                      {"id": 13, "file_path": 7, "severity": ["high"]}])"));
    const auto alerts = get_alerts(config(), tokens, 50);
    ASSERT_TRUE(alerts.has_value()) << alerts.error();
    EXPECT_EQ(written(*alerts),
              R"([{"id":10,"severity":"critical","message":"Trojan","file_path":"C:\\x.exe",)"
              R"("created_at":"2026-01-02T03:04:05Z"},)"
              R"({"id":11,"severity":"medium","message":"Unknown alert","file_path":null,)"
              R"("created_at":""},)"
              R"({"id":12,"severity":"","message":"","file_path":null,"created_at":""},)"
              R"({"id":13,"severity":"medium","message":"Unknown alert","file_path":null,)"
              R"("created_at":""}])");
    EXPECT_EQ(written({}), "[]");
}

// The limit goes out unchanged as the whole query string, including zero, negatives and both int32
// ends. The one reply answers all six calls, and clearing the record first leaves exactly that
// call's request in received().
TEST_F(GetAlerts, SendsTheLimitUncheckedAsTheOnlyQueryPair) {
    server.reply("GET", alerts_path, reply(200, "[]"));
    const std::pair<std::int32_t, const char*> cases[] = {
        {5, "limit=5"},
        {50, "limit=50"},
        {0, "limit=0"},
        {-1, "limit=-1"},
        {-2147483648, "limit=-2147483648"},
        {2147483647, "limit=2147483647"},
    };
    for (const auto& [limit, query] : cases) {
        server.clear_received();
        ASSERT_TRUE(get_alerts(config(), tokens, limit).has_value()) << limit;
        const auto received = server.received();
        ASSERT_EQ(received.size(), 1u) << limit;
        EXPECT_EQ(received[0].method, "GET");
        EXPECT_EQ(received[0].path, alerts_path);
        EXPECT_EQ(received[0].query, query);
        // The token SignedIn set up goes out as a Bearer authorization header.
        EXPECT_EQ(received[0].header("authorization"), "Bearer tok-1");
        EXPECT_TRUE(received[0].body.empty());
    }
}

// Any status outside 200–299 fails, 300 included, and the text names only the status even though
// the body would parse. Status 299 counts as success and its body is read.
TEST_F(GetAlerts, FailingStatusesNameTheStatusAndNotTheBody) {
    const std::pair<int, const char*> cases[] = {
        {401, "Failed to fetch alerts (401)"},
        {404, "Failed to fetch alerts (404)"},
        {300, "Failed to fetch alerts (300)"},
        {500, "Failed to fetch alerts (500)"},
    };
    for (const auto& [status, text] : cases) {
        TestBackend backend;
        backend.reply("GET", alerts_path, reply(status, R"({"alerts": []})"));
        EXPECT_EQ(error_of(get_alerts(config_for(backend.base_url()), tokens, 5)), text);
    }
    server.reply("GET", alerts_path, reply(299, R"([{"id": 1}])"));
    EXPECT_EQ(get_alerts(config(), tokens, 5).value().size(), 1u);
}

// An empty body fails to parse under both 200 and 204, so a no-content reply is not taken as an
// empty list.
TEST_F(GetAlerts, BodiesThatAreNoJsonFailToParse) {
    for (const int status : {200, 204}) {
        TestBackend backend;
        backend.reply("GET", alerts_path, reply(status, ""));
        EXPECT_EQ(error_of(get_alerts(config_for(backend.base_url()), tokens, 5)),
                  "Failed to parse alerts: error decoding response body");
    }
    // The reply's Content-Type is not consulted; a cut-off JSON text is no JSON.
    server.reply("GET", alerts_path,
                 reply(200, R"([{"id": 1}])", {{"Content-Type", "text/plain"}}));
    // Replies queued on one path are served in turn: the first call gets the text/plain reply and
    // still parses it, and the second gets the cut-off array.
    server.reply("GET", alerts_path, reply(200, "[{\"id\": 1}"));
    EXPECT_EQ(get_alerts(config(), tokens, 5).value().size(), 1u);
    EXPECT_EQ(error_of(get_alerts(config(), tokens, 5)),
              "Failed to parse alerts: error decoding response body");
}

// With nothing listening, the error names the full URL the request used, including the limit
// query.
TEST_F(GetAlerts, NoReplyIsANetworkError) {
    const std::string base = unreachable_base_url();
    EXPECT_EQ(error_of(get_alerts(config_for(base), tokens, 5)),
              "Network error: error sending request for url (" + base + alerts_path + "?limit=5)");
}

// Each count follows the alert-id rule: an integer below 2^63 is cut to 32 bits (4294967298
// becomes 2), and anything else leaves 0. That covers 12.0, 1e1, strings, null, booleans and a
// body that is no object. The output keys are total_alerts, critical, high in that order, and the
// request has no query.
TEST_F(GetThreatStats, ReadsTheCountsByTheIntegerRule) {
    struct Case {
        const char* body;
        const char* written;
    };
    const Case cases[] = {
        {R"({"high": 4, "critical": 1, "total_alerts": 12})",
         R"({"total_alerts":12,"critical":1,"high":4})"},
        {R"({})", R"({"total_alerts":0,"critical":0,"high":0})"},
        {R"({"total_alerts": 12.0, "critical": -1, "high": 4294967298})",
         R"({"total_alerts":0,"critical":-1,"high":2})"},
        {R"({"total_alerts": "12", "critical": null, "high": true})",
         R"({"total_alerts":0,"critical":0,"high":0})"},
        {R"({"total_alerts": 9223372036854775808, "critical": -0, "high": 1e1})",
         R"({"total_alerts":0,"critical":0,"high":0})"},
        {R"([{"total_alerts": 3}])", R"({"total_alerts":0,"critical":0,"high":0})"},
        {R"(null)", R"({"total_alerts":0,"critical":0,"high":0})"},
    };
    for (const auto& c : cases) {
        TestBackend backend;
        backend.reply("GET", stats_path, reply(200, c.body));
        const auto stats = get_threat_stats(config_for(backend.base_url()), tokens);
        ASSERT_TRUE(stats.has_value()) << c.body << ": " << stats.error();
        EXPECT_EQ(json::dump(write_threat_stats(*stats)), c.written) << c.body;
        const auto received = backend.received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].method, "GET");
        EXPECT_EQ(received[0].path, stats_path);
        EXPECT_EQ(received[0].query, "");
        EXPECT_EQ(received[0].header("authorization"), "Bearer tok-1");
    }
}

// The three queued replies answer the three calls in order, so each failure text is checked on its
// own; a 401 fails by status even with a readable body.
TEST_F(GetThreatStats, FailuresHaveTheirOwnTexts) {
    server.reply("GET", stats_path, reply(401, R"({"total_alerts": 1})"));
    server.reply("GET", stats_path, reply(404, ""));
    server.reply("GET", stats_path, reply(200, ""));
    EXPECT_EQ(error_of(get_threat_stats(config(), tokens)), "Failed to fetch threat stats (401)");
    EXPECT_EQ(error_of(get_threat_stats(config(), tokens)), "Failed to fetch threat stats (404)");
    EXPECT_EQ(error_of(get_threat_stats(config(), tokens)),
              "Failed to parse stats: error decoding response body");

    // Unlike the alerts URL, the stats URL in the network error carries no query part.
    const std::string base = unreachable_base_url();
    EXPECT_EQ(error_of(get_threat_stats(config_for(base), tokens)),
              "Network error: error sending request for url (" + base + stats_path + ")");
}

// A default-constructed TokenState holds no token, so both calls fail with "Not authenticated"
// before any request reaches the server.
TEST(SignedOut, NeitherCommandSendsAnything) {
    const backend::TokenState tokens;
    TestBackend server;
    server.reply("GET", alerts_path, reply(200, "[]"));
    server.reply("GET", stats_path, reply(200, "{}"));
    EXPECT_EQ(error_of(get_alerts(config_for(server.base_url()), tokens, 5)), "Not authenticated");
    EXPECT_EQ(error_of(get_threat_stats(config_for(server.base_url()), tokens)),
              "Not authenticated");
    EXPECT_TRUE(server.received().empty());
}

}  // namespace
}  // namespace halvoren::threats

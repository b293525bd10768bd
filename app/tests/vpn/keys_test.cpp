/*
 * Runs get_vpn_keys against a local server that serves a chosen body and status at
 * /api/v1/vpn/keys. Each test compares the parsed list, the request the server received, or the
 * error text. Elements are read by read_vpn_key, so these cases fix which list shapes are accepted
 * and which elements are dropped.
 */
#include "vpn/vpn_keys.h"
#include "vpn_fixture.h"

namespace halvoren::vpn::test {
namespace {

using Keys = std::vector<VpnKey>;

class VpnKeys : public VpnFixture {
  protected:
    // Serves the body with the given status, then fetches with the fixture's config and tokens.
    std::expected<Keys, std::string> keys_for(std::string body, int status = 200) {
        serve("/api/v1/vpn/keys", reply(status, std::move(body)));
        return get_vpn_keys(config(), tokens);
    }
};

TEST_F(VpnKeys, SendsTheBearerAndListsInOrder) {
    const auto keys = keys_for(
        R"({"keys":[{"id":3,"name":"Laptop"},{"id":5},{"id":3,"name":"Laptop"}],"total":3})");
    // Order and duplicates are kept, a missing name becomes Device, and total is ignored.
    EXPECT_EQ(keys, (Keys{{3, "Laptop"}, {5, "Device"}, {3, "Laptop"}}));
    const auto requests = server.received();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/api/v1/vpn/keys");
    EXPECT_EQ(requests[0].query, "");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-123");
}

TEST_F(VpnKeys, PicksTheListAndSkipsWhatIsNoKey) {
    struct Case {
        const char* body;
        Keys keys;
    };
    // Both a bare array and a keys array are read, and any other shape gives an empty list, not an
    // error. In the second case only the last element survives: 4294967297 wraps to id 1, and its
    // null name becomes Device.
    const Case cases[] = {
        {R"([{"id":3,"name":"a"},{"id":5,"name":"b"}])", {{3, "a"}, {5, "b"}}},
        {R"({"keys":[1,"x",[],{"name":"no id"},{"id":7.0},{"id":-0},{"id":"7"},
                     {"id":9223372036854775808},{"id":4294967297,"name":null}]})",
         {{1, "Device"}}},
        {R"({"keys":[]})", {}},
        {R"({})", {}},
        {R"({"keys":null})", {}},
        {R"({"keys":{"id":1}})", {}},
        {R"({"keys":"[{\"id\":1}]"})", {}},
        {R"({"devices":[{"id":1}]})", {}},
        {R"("keys")", {}},
        {R"(12)", {}},
        {R"(true)", {}},
        {R"(null)", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keys_for(c.body), c.keys) << c.body;
    }
}

TEST_F(VpnKeys, Failures) {
    // A non-200 status fails with its code even when the body would parse.
    EXPECT_EQ(keys_for(R"({"keys":[]})", 401), std::unexpected("Failed to fetch VPN keys (401)"));
    EXPECT_EQ(keys_for("<!DOCTYPE html><html><body>Sign in</body></html>"),
              std::unexpected("Failed to parse VPN keys: error decoding response body"));
    EXPECT_EQ(keys_for(""),
              std::unexpected("Failed to parse VPN keys: error decoding response body"));

    // The received list is cleared so the check below sees only requests made without a token.
    server.clear_received();
    ASSERT_TRUE(tokens.clear());
    EXPECT_EQ(get_vpn_keys(config(), tokens), std::unexpected("Not authenticated"));
    EXPECT_TRUE(server.received().empty());
}

}  // namespace
}  // namespace halvoren::vpn::test

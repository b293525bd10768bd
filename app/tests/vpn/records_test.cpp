/*
 * Fixes the JSON form of VPN records: how platform::json::dump writes a status and a key, and how
 * read_vpn_key reads a single key element. The read cases set which id values are accepted, how
 * they map to the key's id, and when a name falls back.
 */
#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "vpn/tunnel.h"
#include "vpn/vpn_keys.h"
#include "vpn/vpn_status.h"

namespace halvoren::vpn {
namespace {

namespace json = platform::json;

TEST(VpnStatusRecord, WrittenCompactlyWithTheDashInUtf8) {
    EXPECT_EQ(json::dump(write_vpn_status({})), R"({"connected":false,"server":null})");
    // The em dash takes three bytes in UTF-8, so the label "US East — New York" is 8 + 3 + 9 = 20
    // bytes.
    EXPECT_EQ(json::dump(write_vpn_status({.connected = true, .server = server_label})),
              "{\"connected\":true,\"server\":\"US East \xE2\x80\x94 New York\"}");
    EXPECT_EQ(std::string_view(server_label).size(), 20u);
}

// A name that is not a string becomes Device, an empty name is kept, and the member lookup is
// case-sensitive, so Name is ignored.
TEST(VpnKeyRecord, ReadsIdsByTheIntegerRuleAndNamesLeniently) {
    struct Case {
        const char* element;
        std::optional<VpnKey> key;
    };
    // Whole-number ids within the signed 64-bit range keep their low 32 bits: 4294967297 (2^32 +
    // 1) reads as 1, 2^31 as the smallest int32, and 2^63 - 1 as -1. The value 2^63, numbers
    // written with a fraction or exponent, -0 and non-numbers give no key.
    const Case cases[] = {
        {R"({"id":7,"name":"Laptop"})", VpnKey{7, "Laptop"}},
        {R"({"id":-7,"name":"a"})", VpnKey{-7, "a"}},
        {R"({"id":0,"name":"a"})", VpnKey{0, "a"}},
        {R"({"id":4294967297,"name":"a"})", VpnKey{1, "a"}},
        {R"({"id":2147483648,"name":"a"})", VpnKey{-2147483647 - 1, "a"}},
        {R"({"id":4294967295,"name":"a"})", VpnKey{-1, "a"}},
        {R"({"id":9223372036854775807,"name":"a"})", VpnKey{-1, "a"}},
        {R"({"id":-9223372036854775808,"name":"a"})", VpnKey{0, "a"}},
        {R"({"id":9223372036854775808,"name":"a"})", std::nullopt},
        {R"({"id":7.0,"name":"a"})", std::nullopt},
        {R"({"id":7e0,"name":"a"})", std::nullopt},
        {R"({"id":-0,"name":"a"})", std::nullopt},
        {R"({"id":"7","name":"a"})", std::nullopt},
        {R"({"id":true,"name":"a"})", std::nullopt},
        {R"({"id":null,"name":"a"})", std::nullopt},
        {R"({"name":"a"})", std::nullopt},
        {R"(7)", std::nullopt},
        {R"("7")", std::nullopt},
        {R"([7])", std::nullopt},
        {R"({"id":1})", VpnKey{1, "Device"}},
        {R"({"id":1,"name":null})", VpnKey{1, "Device"}},
        {R"({"id":1,"name":12})", VpnKey{1, "Device"}},
        {R"({"id":1,"name":["x"]})", VpnKey{1, "Device"}},
        {R"({"id":1,"name":""})", VpnKey{1, ""}},
        {R"({"id":1,"name":" Büro \"PC\" "})", VpnKey{1, " B\xC3\xBCro \"PC\" "}},
        {R"({"id":1,"Name":"x","extra":{}})", VpnKey{1, "Device"}},
    };
    for (const auto& c : cases) {
        const auto element = json::parse(c.element);
        ASSERT_TRUE(element) << c.element;
        EXPECT_EQ(read_vpn_key(*element), c.key) << c.element;
    }
}

TEST(VpnKeyRecord, WrittenWithEscapesAndUtf8) {
    EXPECT_EQ(json::dump(write_vpn_key({-7, "Device"})), R"({"id":-7,"name":"Device"})");
    EXPECT_EQ(json::dump(write_vpn_key({3, "My \"home\" PC\\"})),
              R"({"id":3,"name":"My \"home\" PC\\"})");
    EXPECT_EQ(json::dump(write_vpn_key({3, "Gerät Łódź\n"})),
              "{\"id\":3,\"name\":\"Ger\xC3\xA4t \xC5\x81\xC3\xB3\x64\xC5\xBA\\n\"}");
}

}  // namespace
}  // namespace halvoren::vpn

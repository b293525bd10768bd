/*
 * Tests decoding of bridge messages: JSON objects with a string "key" and "cmd" and either an
 * "args" value or a "bytes" array. It also covers the answer encoding and key comparison. A
 * decoded payload is a variant holding either a json::Value or a byte vector.
 */
#include "platform/webshell/bridge_message.h"

#include <gtest/gtest.h>

#include <string>

namespace halvoren::platform::webshell {
namespace {

TEST(DecodeMessage, ReadsACallWithArguments) {
    const auto message = decode_message(R"({"key":"k1","cmd":"login","args":{"email":"a@b.c"}})");
    ASSERT_TRUE(message.has_value()) << message.error();
    EXPECT_EQ(message->key, "k1");
    EXPECT_EQ(message->command, "login");
    EXPECT_EQ(std::get<json::Value>(message->payload), *json::parse(R"({"email":"a@b.c"})"));
}

TEST(DecodeMessage, GivesAnEmptyObjectWithoutArgumentsAndKeepsNonObjectsAsTheyAre) {
    const auto none = decode_message(R"({"key":"k","cmd":"logout"})");
    ASSERT_TRUE(none.has_value());
    // A missing "args" becomes an empty object, but one that is present is kept as sent, even when
    // it is a string or null.
    EXPECT_EQ(std::get<json::Value>(none->payload), json::Value::object());

    const auto text = decode_message(R"({"key":"k","cmd":"scan_file","args":"/tmp/x"})");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(std::get<json::Value>(text->payload), "/tmp/x");

    const auto null = decode_message(R"({"key":"k","cmd":"scan_file","args":null})");
    ASSERT_TRUE(null.has_value());
    EXPECT_TRUE(std::get<json::Value>(null->payload).is_null());
}

TEST(DecodeMessage, ReadsRawBytes) {
    const auto message = decode_message(R"({"key":"k","cmd":"scan_file","bytes":[0,1,255]})");
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(message->payload),
              (std::vector<std::uint8_t>{0, 1, 255}));
}

TEST(DecodeMessage, RefusesWhatIsNoCall) {
    // deep_array goes one bracket past the depth limit. deep also ends one past it, counting the
    // wrapper object plus the limit's worth of brackets in args. huge holds a string of
    // max_message_bytes characters, so the whole text exceeds the byte limit.
    const std::string deep_array(max_message_depth + 1, '[');
    const std::string deep =
        R"({"key":"k","cmd":"c","args":)" + std::string(max_message_depth, '[');
    const std::string huge =
        R"({"key":"k","cmd":"c","args":")" + std::string(max_message_bytes, 'x') + "\"}";
    // Besides non-JSON and non-object text, the refused inputs include a missing or non-string key
    // or cmd, and both args and bytes at once. They also include bytes that are not an array of
    // integers 0..255, and an unterminated object.
    const std::string refused[] = {
        "",
        "not json",
        "[]",
        "\"login\"",
        "null",
        R"({"cmd":"login"})",
        R"({"key":"k"})",
        R"({"key":1,"cmd":"login"})",
        R"({"key":"k","cmd":["login"]})",
        R"({"key":"k","cmd":"c","args":{},"bytes":[]})",
        R"({"key":"k","cmd":"c","bytes":"AAEC"})",
        R"({"key":"k","cmd":"c","bytes":[256]})",
        R"({"key":"k","cmd":"c","bytes":[-1]})",
        R"({"key":"k","cmd":"c","bytes":[1.5]})",
        R"({"key":"k","cmd":"c","args":{})",
        deep_array,
        deep,
        huge,
    };
    for (const std::string& text : refused) {
        EXPECT_FALSE(decode_message(text).has_value()) << text.substr(0, 80);
    }
}

TEST(DecodeMessage, CountsOnlyBracketsOutsideStringsTowardsTheDepth) {
    // Twice the depth limit of brackets, plus an escaped quote, sit inside a string value, and the
    // message still decodes; only structural brackets count.
    const std::string brackets(max_message_depth * 2, '[');
    const auto message =
        decode_message(R"({"key":"k","cmd":"c","args":{"s":")" + brackets + R"(\"["}})");
    ASSERT_TRUE(message.has_value()) << message.error();
}

TEST(EncodeAnswer, MarksRepliesAndRejections) {
    // An answer is the JSON text prefixed by "1" for a reply or "0" for a rejection.
    EXPECT_EQ(encode_answer(true, "null"), "1null");
    EXPECT_EQ(encode_answer(false, "\"Not authenticated\""), "0\"Not authenticated\"");
}

TEST(SameKey, ComparesWholeKeys) {
    EXPECT_TRUE(same_key("abc", "abc"));
    EXPECT_FALSE(same_key("abc", "abd"));
    EXPECT_FALSE(same_key("abc", "ab"));
    EXPECT_FALSE(same_key("", "abc"));
}

}  // namespace
}  // namespace halvoren::platform::webshell

/*
 * Checks decode_text, which turns an HTTP body into UTF-8 text, and charset_of, which reads the
 * charset parameter of a Content-Type value. The encoding is chosen in a fixed order: a byte order
 * mark at the start of the body, then the charset parameter, and otherwise UTF-8; the mark itself
 * is removed from the result. Malformed input never fails the call but yields U+FFFD. Each test
 * loops over a table with EXPECT_EQ, so one failing case does not hide the others.
 */
#include "platform/http/text_decoding.h"

#include <gtest/gtest.h>

using halvoren::platform::http::charset_of;
using halvoren::platform::http::decode_text;

namespace {
// A string literal passed as const char* would stop at the first zero byte, which UTF-16 bodies
// contain; building from the list keeps every byte, zeros and high values included.
std::string bytes(std::initializer_list<unsigned char> list) {
    return std::string(list.begin(), list.end());
}
}  // namespace

// The mark overrides even an explicit charset, as the cases naming iso-8859-1 and utf-8 show.
TEST(TextDecoding, ByteOrderMarkWinsAndIsDropped) {
    struct Case {
        std::string body;
        std::optional<std::string> content_type;
        std::string text;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBFok", std::nullopt, "ok"},
        {"\xEF\xBB\xBF\xC3\xA9", "text/plain; charset=iso-8859-1", "\u00e9"},
        {bytes({0xFF, 0xFE, 'h', 0, 0xAC, 0x20}), "text/plain; charset=utf-8", "h\u20ac"},
        {bytes({0xFE, 0xFF, 0, 'h', 0x20, 0xAC}), std::nullopt, "h\u20ac"},
        // Only the first mark is a mark.
        {"\xEF\xBB\xBF\xEF\xBB\xBFx", std::nullopt, "\uFEFFx"},
    };
    for (const auto& c : cases) {
        // The expected text goes into the failure message to tell apart cases whose content type
        // is absent.
        EXPECT_EQ(decode_text(c.body, c.content_type), c.text) << c.text;
    }
}

// The charset name is matched without regard to case or quotes and may follow other parameters;
// us-ascii is handled the same as windows-1252, so 0x80 gives U+20AC there too.
TEST(TextDecoding, CharsetOfTheContentType) {
    struct Case {
        std::string body;
        std::string content_type;
        std::string text;
    };
    const Case cases[] = {
        {"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\u00e9"},
        {"caf\xE9", "text/plain;charset=latin1", "caf\u00e9"},
        // The web's latin1 is windows-1252: 0x80 is the euro sign.
        {"\x80", "text/plain; charset=us-ascii", "\u20ac"},
        {"\x80", "text/plain; charset=windows-1252", "\u20ac"},
        {bytes({'h', 0, 0x3D, 0xD8, 0x00, 0xDE}), "text/plain; charset=\"utf-16le\"",
         "h\U0001F600"},
        {bytes({0, 'h'}), "text/plain; format=flowed; charset=UTF-16BE", "h"},
        {"caf\xC3\xA9", "text/plain; charset=utf-8", "caf\u00e9"},
        // Unknown or absent: UTF-8.
        {"caf\xC3\xA9", "text/plain; charset=klingon", "caf\u00e9"},
        {"caf\xC3\xA9", "text/plain", "caf\u00e9"},
        {"caf\xC3\xA9", "", "caf\u00e9"},
    };
    for (const auto& c : cases) {
        // Several cases share a body, so the content type is what identifies the failing case.
        EXPECT_EQ(decode_text(c.body, c.content_type), c.text) << c.content_type;
    }
}

// A valid prefix cut short gives one U+FFFD for the whole prefix, while each byte that can never
// belong to a valid sequence gives its own. For UTF-16, an unpaired surrogate and a trailing odd
// byte each become one U+FFFD.
TEST(TextDecoding, MalformedSequencesBecomeReplacementCharacters) {
    struct Case {
        std::string body;
        std::optional<std::string> content_type;
        std::string text;
    };
    // Kept as std::string so that the expected texts can be built with +.
    const std::string r = "\uFFFD";
    const Case cases[] = {
        {"a\xFF"
         "b",
         std::nullopt, "a" + r + "b"},
        {"\xC3", std::nullopt, r},  // cut short at the end
        {"\xE2\x82"
         "x",
         std::nullopt, r + "x"},                            // one mark for the whole prefix
        {"\xC0\xAF", std::nullopt, r + r},                  // overlong
        {"\xED\xA0\x80", std::nullopt, r + r + r},          // a surrogate
        {"\xF4\x90\x80\x80", std::nullopt, r + r + r + r},  // beyond U+10FFFF
        {"\xF0\x9F\x98\x80", std::nullopt, "\U0001F600"},
        {bytes({0x00, 0xD8, 'a', 0}), "text/plain; charset=utf-16le", r + "a"},  // lone lead
        {bytes({0x00, 0xDC}), "text/plain; charset=utf-16le", r},                // lone trail
        {bytes({'a', 0, 'b'}), "text/plain; charset=utf-16le", "a" + r},         // odd length
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_text(c.body, c.content_type), c.text) << c.text;
    }
}

// The result is lowercased and unquoted, a semicolon inside another parameter's quotes does not
// end that parameter, and only a parameter named exactly charset counts, so xcharset gives
// nullopt.
TEST(TextDecoding, CharsetParameter) {
    EXPECT_EQ(charset_of("text/plain; charset=UTF-8"), "utf-8");
    EXPECT_EQ(charset_of("text/plain; name=\"a;b\"; charset=\"Latin1\""), "latin1");
    EXPECT_EQ(charset_of("text/plain; xcharset=utf-16"), std::nullopt);
    EXPECT_EQ(charset_of("text/plain"), std::nullopt);
}

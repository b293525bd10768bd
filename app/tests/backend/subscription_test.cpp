/*
 * Tests get_subscription. It needs a stored token and sends only host, accept and a bearer
 * authorization header. It reads 2xx bodies leniently, defaulting to free and active, reports
 * other statuses by their code alone, and treats an unparsable or over-limit body as a parse
 * failure. Successes are compared as the JSON that write_subscription_info writes, so every row
 * also checks field order. Each table row gets its own TestBackend.
 */
#include "backend/subscription.h"

#include <set>

#include "support/backend_fixture.h"

using halvoren::backend::get_subscription;
using halvoren::backend::write_subscription_info;
using halvoren::devtools::ScriptedReply;
using halvoren::platform::json::dump;
using halvoren::test_support::BackendTest;
using halvoren::test_support::reply;

namespace {
constexpr const char* subscription_path = "/api/v1/shopify/subscription";
}

class Subscription : public BackendTest {};

// Without a token, the call fails before any request goes out.
TEST_F(Subscription, SignedOutSendsNothing) {
    server.reply("GET", subscription_path, reply(200, "{}"));
    auto result = get_subscription(config, tokens);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Not authenticated");
    EXPECT_TRUE(server.received().empty());
}

TEST_F(Subscription, SendsTheBearerAndNothingElse) {
    server.reply("GET", subscription_path, reply(200, R"({"tier":"pro","is_active":false})"));
    sign_in_as("abc.def");
    auto result = get_subscription(config, tokens);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->tier, "pro");
    EXPECT_FALSE(result->is_active);

    auto seen = server.received();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, subscription_path);
    EXPECT_EQ(seen[0].query, "");
    EXPECT_EQ(seen[0].body, "");
    std::set<std::string> names;
    for (const auto& header : seen[0].headers) {
        names.insert(header.first);
    }
    // Host, accept and authorization are the only headers: no user agent, content type or encoding
    // header is sent.
    EXPECT_EQ(names, (std::set<std::string>{"host", "accept", "authorization"}));
    EXPECT_EQ(seen[0].header("authorization"), "Bearer abc.def");
}

// An empty stored token still counts as signed in and yields "Bearer " with nothing after it.
TEST_F(Subscription, EmptyTokenIsStillAToken) {
    server.reply("GET", subscription_path, reply(200, "{}"));
    sign_in_as("");
    ASSERT_TRUE(get_subscription(config, tokens).has_value());
    EXPECT_EQ(server.received().at(0).header("authorization"), "Bearer ");
}

// A newline cannot appear in a header value, so the request is rejected while it is being built
// and the server sees nothing.
TEST_F(Subscription, TokenThatCannotFormAHeaderIsRefusedBeforeSending) {
    sign_in_as("abc\ndef");
    auto result = get_subscription(config, tokens);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Network error: builder error");
    EXPECT_TRUE(server.received().empty());
}

TEST_F(Subscription, StatusesAndBodies) {
    struct Case {
        ScriptedReply reply;
        std::string expected;  // the reply as written, or the error text
    };
    const std::string unparsable = "Failed to parse subscription: error decoding response body";
    // Any 2xx body that is valid JSON succeeds: a non-object body, or a field of the wrong type,
    // falls back to tier "free" and is_active true, while an empty tier or a false is_active is
    // kept and extra fields are ignored. An empty or non-JSON body, or one with a NUL anywhere, is
    // a parse error. Any non-2xx status, even with a valid body, reports only its code.
    const Case cases[] = {
        {reply(200, R"({"tier":"pro","is_active":true})"), R"({"tier":"pro","is_active":true})"},
        {reply(299, R"({"is_active":false,"tier":"team"})"),
         R"({"tier":"team","is_active":false})"},
        {reply(200, "null"), R"({"tier":"free","is_active":true})"},
        {reply(200, "{}"), R"({"tier":"free","is_active":true})"},
        {reply(200, R"([{"tier":"pro"}])"), R"({"tier":"free","is_active":true})"},
        {reply(200, R"("pro")"), R"({"tier":"free","is_active":true})"},
        {reply(200, R"({"tier":null,"is_active":"false"})"), R"({"tier":"free","is_active":true})"},
        {reply(200, R"({"tier":3,"is_active":0})"), R"({"tier":"free","is_active":true})"},
        {reply(200, R"({"tier":"","is_active":false})"), R"({"tier":"","is_active":false})"},
        {reply(200, R"({"tier":"Pro ","renews_at":"2027-01-01","price":9.99})"),
         R"({"tier":"Pro ","is_active":true})"},
        {reply(200, R"({"tier":"pro"})", {{"Content-Type", "text/plain"}}),
         R"({"tier":"pro","is_active":true})"},
        {reply(200), unparsable},
        {reply(204), unparsable},
        {reply(200, "not json"), unparsable},
        // The JSON reader would stop at a NUL and take what came before it.
        {reply(200, std::string("123\0", 4)), unparsable},
        {reply(200, std::string("{\"tier\":\"pro\"}\0 trailing", 24)), unparsable},
        {reply(200, std::string("{\"tier\":\"p\0ro\"}", 15)), unparsable},
        {reply(404, R"({"tier":"pro"})"), "Failed to fetch subscription (404)"},
        {reply(401, "expired"), "Failed to fetch subscription (401)"},
        {reply(300), "Failed to fetch subscription (300)"},
        {reply(500), "Failed to fetch subscription (500)"},
    };
    sign_in_as("t");
    for (const auto& c : cases) {
        halvoren::devtools::TestBackend fresh;
        fresh.reply("GET", subscription_path, c.reply);
        auto result =
            get_subscription(halvoren::test_support::config_for(fresh.base_url()), tokens);
        // A success is compared as its written JSON and a failure as its error text, so both share
        // one expected column.
        std::string got = result ? dump(write_subscription_info(*result)) : result.error();
        EXPECT_EQ(got, c.expected) << "status " << c.reply.status << " body " << c.reply.body;
    }
    // No failure touches the token, a 401 included.
    EXPECT_EQ(halvoren::backend::require_token(tokens).value_or("?"), "t");
}

// A body of exactly max_body_bytes still parses; one byte more fails as a body error, whether sent
// with a length or chunked.
TEST_F(Subscription, AReplyPastTheBodyLimitIsABodyError) {
    const std::string too_long = "Failed to parse subscription: request or response body error";
    // {"tier":"pro"} and blanks after it, total bytes long, with a length or chunked.
    const auto sized = [](std::uint64_t total, bool chunked) {
        ScriptedReply padded = reply(200, R"({"tier":"pro"})");
        // Filler after the JSON brings the body to exactly total bytes; for example, total 20 with
        // the 14-byte JSON adds 6 blank bytes.
        padded.filler_bytes = total - padded.body.size();
        padded.chunked = chunked;
        return padded;
    };
    constexpr std::uint64_t limit = halvoren::platform::http::max_body_bytes;
    const std::pair<ScriptedReply, std::string> cases[] = {
        {sized(limit, false), R"({"tier":"pro","is_active":true})"},
        {sized(limit + 1, false), too_long},
        {sized(limit + 1, true), too_long},
        // Reading stops at the limit: the rest is never fetched.
        {sized(std::uint64_t{1} << 30, true), too_long},
    };
    sign_in_as("t");
    for (const auto& [scripted, expected] : cases) {
        halvoren::devtools::TestBackend fresh;
        fresh.reply("GET", subscription_path, scripted);
        auto result =
            get_subscription(halvoren::test_support::config_for(fresh.base_url()), tokens);
        std::string got = result ? dump(write_subscription_info(*result)) : result.error();
        EXPECT_EQ(got, expected) << scripted.filler_bytes << " bytes, chunked " << scripted.chunked;
    }
}

/*
 * Tests login and logout against a scripted TestBackend. The tests cover the exact bytes of the
 * request, lenient reading of a successful reply, the error text for each failure and which check
 * wins, and how error bodies are cut and cleaned for display. They also cover network failures.
 * Each case also checks the token store: a sign-in with an access_token replaces the held token,
 * failures keep the earlier one, and logout clears it without sending a request. Table tests use a
 * fresh TestBackend per row, so replies meant for one row cannot reach another.
 */
#include "backend/login.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "backend/backend_request.h"
#include "backend/subscription.h"
#include "support/backend_fixture.h"

using halvoren::backend::login;
using halvoren::backend::logout;
using halvoren::backend::require_token;
using halvoren::backend::write_login_result;
using halvoren::devtools::ScriptedReply;
using halvoren::devtools::TestBackend;
using halvoren::platform::json::dump;
using halvoren::test_support::BackendTest;
using halvoren::test_support::config_for;
using halvoren::test_support::reply;
using halvoren::test_support::unreachable_base_url;
using namespace std::chrono_literals;

namespace {

// The path that login posts to; the tests compare the received path against it exactly.
constexpr const char* login_path = "/api/v1/auth/login";

}  // namespace

class Login : public BackendTest {};

TEST_F(Login, SendsTheExactRequest) {
    server.reply("POST", login_path, reply(200, R"({"access_token":"tok"})"));
    // Quotation mark, backslash, the short escapes, other controls, DEL, solidus, non-ASCII.
    std::string password = "q\"b\\\b\t\n\f\r\x01\x1f\x7f/\u00fc\u20ac\U0001F600";
    auto result = login(config, tokens, "me@example.com", password);
    ASSERT_TRUE(result.has_value()) << result.error();

    auto seen = server.received();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, login_path);
    EXPECT_EQ(seen[0].query, "");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].header("accept"), "*/*");
    // The request must carry only the expected headers; none of these common client headers may
    // appear.
    for (const char* absent :
         {"authorization", "user-agent", "accept-encoding", "cookie", "expect"}) {
        EXPECT_FALSE(seen[0].has_header(absent)) << absent;
    }
    EXPECT_EQ(seen[0].body,
              "{\"email\":\"me@example.com\",\"password\":\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0001"
              "\\u001f\x7f/\u00fc\u20ac\U0001F600\"}");
    // value_or("?") makes a missing token show up as a mismatch rather than a crash.
    EXPECT_EQ(require_token(tokens).value_or("?"), "tok");
}

// Each row is a 200 reply with its expected token, tier and email. A missing, null or non-string
// tier falls back to "free", and a missing or non-string email falls back to the address the user
// typed, case kept. Empty strings are kept as sent, and keys are matched case-sensitively, so
// "Tier" is ignored.
TEST_F(Login, ReadsTheReplyLeniently) {
    struct Case {
        const char* body;
        const char* token;
        const char* tier;
        const char* email;
    };
    const Case cases[] = {
        {R"({"access_token":"t"})", "t", "free", "Me@Example.com"},
        {R"({"email":"me@example.com","tier":"pro","access_token":"t"})", "t", "pro",
         "me@example.com"},
        {R"({"access_token":"t","tier":null,"email":7})", "t", "free", "Me@Example.com"},
        {R"({"access_token":"t","tier":5})", "t", "free", "Me@Example.com"},
        {R"({"access_token":"","tier":"","email":""})", "", "", ""},
        {R"({"access_token":"t","Tier":"pro","extra":[1,2]})", "t", "free", "Me@Example.com"},
    };
    for (const auto& c : cases) {
        TestBackend fresh;
        // A text/plain content type does not stop the body being read as JSON.
        fresh.reply("POST", login_path, reply(200, c.body, {{"Content-Type", "text/plain"}}));
        auto result = login(config_for(fresh.base_url()), tokens, "Me@Example.com", "pw");
        ASSERT_TRUE(result.has_value()) << c.body << ": " << result.error();
        EXPECT_EQ(result->access_token, c.token) << c.body;
        EXPECT_EQ(result->tier, c.tier) << c.body;
        EXPECT_EQ(result->email, c.email) << c.body;
        EXPECT_EQ(require_token(tokens).value_or("?"), c.token) << c.body;
    }
}

// Rows are ordered by which check fires first. A status outside 2xx (300 included, 299 not)
// reports the status and body; next comes an empty or undecodable 2xx body; last, a missing or
// non-string access_token, or a reply that is not an object. Every failure must leave the earlier
// token in place.
TEST_F(Login, FailuresInTheirOrderAndNothingStored) {
    struct Case {
        ScriptedReply reply;
        std::string error;
    };
    ScriptedReply unreadable = reply(500, "half of a long error text");
    // The connection drops partway through the body, so the error quotes none of it.
    unreadable.drop_mid_body = true;
    // The 403 body is UTF-16LE with a byte order mark and is quoted decoded, as "no". A 200 or 204
    // with no body fails as undecodable.
    const Case cases[] = {
        {reply(401, "Invalid credentials"), "Login failed (401): Invalid credentials"},
        {reply(404), "Login failed (404): "},
        {reply(300, "x"), "Login failed (300): x"},
        {unreadable, "Login failed (500): "},
        {reply(403, std::string("\xFF\xFE"
                                "n\0o\0",
                                6)),
         "Login failed (403): no"},
        {reply(200), "Failed to parse response: error decoding response body"},
        {reply(204), "Failed to parse response: error decoding response body"},
        {reply(200, "<html>"), "Failed to parse response: error decoding response body"},
        {reply(200, R"({"access_token":5})"), "Response missing access_token"},
        {reply(200, R"({"access_token":null})"), "Response missing access_token"},
        {reply(200, R"({"token":"t"})"), "Response missing access_token"},
        {reply(200, R"([{"access_token":"t"}])"), "Response missing access_token"},
        {reply(299, R"("access_token")"), "Response missing access_token"},
    };
    // A token held beforehand lets each row check that its failure keeps it.
    sign_in_as("earlier");
    for (const auto& c : cases) {
        TestBackend fresh;
        fresh.reply("POST", login_path, c.reply);
        auto result = login(config_for(fresh.base_url()), tokens, "me@example.com", "pw");
        ASSERT_FALSE(result.has_value()) << c.error;
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(require_token(tokens).value_or("?"), "earlier") << c.error;
    }
}

// A body quoted in the error text is cut to an excerpt, at a character boundary; one past
// the client's limit cannot be read, so nothing of it is quoted.
TEST_F(Login, ErrorTextQuotesAtMostAnExcerptOfTheBody) {
    using halvoren::backend::quoted_body_chars;
    // Two bytes a character, so a cut by bytes would split one.
    const std::string chars = "\u00e9";
    // Two million two-byte characters, 4 MiB, which is far longer than the excerpt.
    std::string several_mib;
    for (std::size_t i = 0; i < 2 * 1024 * 1024; ++i) {
        several_mib += chars;
    }
    std::string excerpt;
    std::string exactly_whole;
    // excerpt is quoted_body_chars two-byte characters. exactly_whole is quoted_body_chars ASCII
    // letters, a body that just fits.
    for (std::size_t i = 0; i < quoted_body_chars; ++i) {
        excerpt += chars;
        exactly_whole += "a";
    }
    // The one-byte body plus max_body_bytes of filler comes to one byte past the client's limit,
    // so the body cannot be read and nothing is quoted.
    ScriptedReply past_limit = reply(500, "x");
    past_limit.filler_bytes = halvoren::platform::http::max_body_bytes;
    // Only a body longer than quoted_body_chars gets the trailing ellipsis. At exactly that length
    // it is quoted whole; one character more cuts it and adds the mark.
    const std::pair<ScriptedReply, std::string> cases[] = {
        {reply(500, several_mib), "Login failed (500): " + excerpt + "\u2026"},
        {reply(500, exactly_whole), "Login failed (500): " + exactly_whole},
        {reply(500, exactly_whole + "b"), "Login failed (500): " + exactly_whole + "\u2026"},
        {past_limit, "Login failed (500): "},
    };
    for (const auto& [scripted, error] : cases) {
        TestBackend fresh;
        fresh.reply("POST", login_path, scripted);
        auto result = login(config_for(fresh.base_url()), tokens, "me@example.com", "pw");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), error) << scripted.body.size() << " bytes";
    }
}

// What the page shows of a body is text: control bytes would act on a terminal or hide what
// follows them.
TEST_F(Login, ErrorTextShowsControlCharactersAsReplacements) {
    using halvoren::backend::quoted_body_chars;
    // Each NUL byte becomes its own U+FFFD, and the closing brace after them is kept.
    const std::string nuls(984, '\0');
    std::string nul_excerpt;
    for (int i = 0; i < 984; ++i) {
        nul_excerpt += "\uFFFD";
    }
    // CR LF is one character of the excerpt: 999 letters and one line break fill it.
    const std::string letters(quoted_body_chars - 1, 'a');
    // Tab and LF are kept and CR LF becomes one LF. A lone CR, other C0 controls, DEL, and the C1
    // controls U+0085 and U+009B become U+FFFD. No-break space and other printable non-ASCII stay.
    // With 999 letters, CR LF is the 1000th character: a following "b" forces the ellipsis, while
    // nothing after it means none.
    const std::pair<std::string, std::string> cases[] = {
        {"tab\there\nline\r\nnext", "tab\there\nline\nnext"},
        {std::string("a\0b", 3), "a\uFFFDb"},
        {"\x1b[2J\x1b]0;title\x07gone", "\uFFFD[2J\uFFFD]0;title\uFFFDgone"},
        {"over\rwritten\x7f\x08!", "over\uFFFDwritten\uFFFD\uFFFD!"},
        {"c1 \u0085\u009b stays \u00a0\u00e9\u20ac", "c1 \uFFFD\uFFFD stays \u00a0\u00e9\u20ac"},
        {nuls + "}", nul_excerpt + "}"},
        {letters + "\r\nb", letters + "\n\u2026"},
        {letters + "\r\n", letters + "\n"},
    };
    for (const auto& [body, shown] : cases) {
        TestBackend fresh;
        fresh.reply("POST", login_path, reply(401, body));
        auto result = login(config_for(fresh.base_url()), tokens, "me@example.com", "pw");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "Login failed (401): " + shown) << body.size() << " bytes";
    }
}

// Replies queued for one path are served in order: two successes, then a 401. The later
// subscription request shows that the failed third sign-in left "second" as the bearer token.
TEST_F(Login, SecondSignInReplacesAFailedOneKeeps) {
    server.reply("POST", login_path, reply(200, R"({"access_token":"first"})"));
    server.reply("POST", login_path, reply(200, R"({"access_token":"second"})"));
    server.reply("POST", login_path, reply(401, "no"));
    server.reply("GET", "/api/v1/shopify/subscription", reply(200, R"({"tier":"pro"})"));

    ASSERT_TRUE(login(config, tokens, "a@b.c", "pw").has_value());
    EXPECT_EQ(require_token(tokens).value_or("?"), "first");
    ASSERT_TRUE(login(config, tokens, "a@b.c", "pw").has_value());
    EXPECT_EQ(require_token(tokens).value_or("?"), "second");
    EXPECT_FALSE(login(config, tokens, "a@b.c", "pw").has_value());

    auto subscription = halvoren::backend::get_subscription(config, tokens);
    ASSERT_TRUE(subscription.has_value()) << subscription.error();
    EXPECT_EQ(server.received().back().header("authorization"), "Bearer second");
    // A sign-in never sends the held token.
    for (const auto& seen : server.received()) {
        if (seen.path == login_path) {
            EXPECT_FALSE(seen.has_header("authorization"));
        }
    }
}

// A refused connection, a timeout, an untrusted certificate and a redirect to plain http each fail
// with a "Network error" naming the full login URL. None of them stores a token.
TEST_F(Login, NetworkFailuresNameTheUrl) {
    std::string nowhere = unreachable_base_url();
    auto refused = login(config_for(nowhere), tokens, "a@b.c", "pw");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "Network error: error sending request for url (" + nowhere + login_path + ")");

    ScriptedReply silent;
    silent.never_answer = true;
    server.reply("POST", login_path, silent);
    // With 300ms passed to config_for, the call must end in a network error instead of waiting on
    // the silent reply.
    auto hung = login(config_for(server.base_url(), 300ms), tokens, "a@b.c", "pw");
    ASSERT_FALSE(hung.has_value());
    EXPECT_EQ(hung.error(), "Network error: error sending request for url (" + server.base_url() +
                                login_path + ")");

    TestBackend::Options untrusted;
    untrusted.cert_file = HALVOREN_UNTRUSTED_CERT;
    untrusted.key_file = HALVOREN_UNTRUSTED_KEY;
    TestBackend impostor(untrusted);
    impostor.reply("POST", login_path, reply(200, R"({"access_token":"t"})"));
    auto distrusted = login(config_for(impostor.base_url()), tokens, "a@b.c", "pw");
    ASSERT_FALSE(distrusted.has_value());
    EXPECT_EQ(distrusted.error(), "Network error: error sending request for url (" +
                                      impostor.base_url() + login_path + ")");
    // The certificate is rejected before any request reaches the impostor server, so it records
    // none.
    EXPECT_TRUE(impostor.received().empty());

    // The 307 points to plain http on the same port; following it is refused with its own redirect
    // wording.
    TestBackend redirecting;
    redirecting.reply("POST", login_path,
                      reply(307, "",
                            {{"Location", "http://localhost:" + std::to_string(redirecting.port()) +
                                              login_path}}));
    auto downgraded = login(config_for(redirecting.base_url()), tokens, "a@b.c", "pw");
    ASSERT_FALSE(downgraded.has_value());
    EXPECT_EQ(downgraded.error(), "Network error: error following redirect for url (" +
                                      redirecting.base_url() + login_path + ")");
    EXPECT_FALSE(require_token(tokens).has_value());
}

// write_login_result emits access_token, tier and email in that order, escaping the quote in the
// token and writing non-ASCII raw.
TEST(LoginResult, KeysInTheirOrderWhateverTheReplyUsed) {
    halvoren::backend::LoginResult result{
        .access_token = "t\"1", .tier = "pro", .email = "\u00e9@x"};
    EXPECT_EQ(dump(write_login_result(result)),
              "{\"access_token\":\"t\\\"1\",\"tier\":\"pro\",\"email\":\"\u00e9@x\"}");
}

// Logout succeeds even when nothing is stored, and afterwards require_token reports "Not
// authenticated". Neither logout sends a request.
TEST_F(Login, LogoutForgetsTheTokenAndNeedsNoSignIn) {
    EXPECT_TRUE(logout(tokens).has_value());
    sign_in_as("t");
    EXPECT_TRUE(logout(tokens).has_value());
    auto after = require_token(tokens);
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error(), "Not authenticated");
    EXPECT_TRUE(server.received().empty());
}

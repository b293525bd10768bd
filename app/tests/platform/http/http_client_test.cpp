/*
 * Checks http::Client against a local TLS TestBackend that answers each method and path with a
 * scripted reply and records every request it received. The tests cover the exact headers sent,
 * queries and percent-encoding, requests refused before sending, status handling, and when a body
 * is kept or decoded. They also cover time-outs on slow or silent servers, certificate trust,
 * redirects and multipart uploads streamed from a file. Each test builds its own back-end and
 * client, so received() counts only that test's requests, and error texts are compared verbatim.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "devtools/backend/test_backend.h"
#include "platform/http/http_client.h"
#include "platform/os/file.h"
#include "support/backend_fixture.h"

namespace http = halvoren::platform::http;
using halvoren::devtools::ReceivedRequest;
using halvoren::devtools::ScriptedReply;
using halvoren::devtools::TestBackend;
using halvoren::test_support::reply;
using halvoren::test_support::unreachable_base_url;
using namespace std::chrono_literals;

namespace {

// Adds the back-end's certificate as an extra CA, so TLS to TestBackend verifies. The 30 s default
// keeps time-outs out of tests that are not about them.
http::Client client(std::chrono::milliseconds timeout = 30s) {
    auto built =
        http::Client::build({.timeout = timeout, .extra_ca_file = TestBackend::certificate_file()});
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
}

// The method is left at its default, which the tests expect to reach the back-end as GET. A
// nullopt token sends no Authorization header.
http::Request get(std::string url, std::optional<std::string> token = std::nullopt) {
    http::Request request;
    request.url = std::move(url);
    request.bearer_token = std::move(token);
    return request;
}

// Only the names are kept, as a set, so the comparisons check exactly which headers were sent and
// fail on any extra one.
std::set<std::string> header_names(const ReceivedRequest& request) {
    std::set<std::string> names;
    for (const auto& header : request.headers) {
        names.insert(header.first);
    }
    return names;
}

}  // namespace

TEST(Request, SendsOnlyAcceptAndTheCredential) {
    TestBackend backend;
    backend.reply("GET", "/api/v1/x", reply(200, "{}"));
    auto c = client();
    auto response = c.send(get(backend.base_url() + "/api/v1/x", "tok.en"));
    ASSERT_TRUE(response.has_value()) << response.error().text();
    ASSERT_EQ(backend.received().size(), 1u);
    const auto seen = backend.received().at(0);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, "/api/v1/x");
    EXPECT_EQ(seen.header("accept"), "*/*");
    EXPECT_EQ(seen.header("authorization"), "Bearer tok.en");
    // The whole set is compared, so any header the client added beyond these three would fail the
    // test.
    EXPECT_EQ(header_names(seen), (std::set<std::string>{"host", "accept", "authorization"}));
}

TEST(Request, EmptyTokenSendsBearerAndOneSpace) {
    TestBackend backend;
    backend.reply("GET", "/a", reply(200));
    auto c = client();
    ASSERT_TRUE(c.send(get(backend.base_url() + "/a", "")).has_value());
    // An empty but present token still yields the header, with nothing after the space.
    EXPECT_EQ(backend.received().at(0).header("authorization"), "Bearer ");
}

TEST(Request, JsonBodyWithItsContentTypeAndNoExpect) {
    TestBackend backend;
    backend.reply("POST", "/login", reply(200));
    // Large enough that curl would otherwise ask for 100-continue.
    std::string body = "{\"k\":\"" + std::string(2 * 1024 * 1024, 'x') + "\"}";
    http::Request request;
    request.method = "POST";
    request.url = backend.base_url() + "/login";
    request.json_body = body;
    auto c = client();
    ASSERT_TRUE(c.send(request).has_value());
    const auto seen = backend.received().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_EQ(seen.body, body);
    // content-length is present but expect is absent, so the 2 MiB body goes out without waiting
    // for 100-continue.
    EXPECT_EQ(header_names(seen),
              (std::set<std::string>{"host", "accept", "content-type", "content-length"}));
}

TEST(Request, EmptyPostCarriesNoContentType) {
    TestBackend backend;
    backend.reply("POST", "/empty", reply(200));
    http::Request request;
    request.method = "POST";
    request.url = backend.base_url() + "/empty";
    auto c = client();
    ASSERT_TRUE(c.send(request).has_value());
    const auto seen = backend.received().at(0);
    EXPECT_EQ(seen.method, "POST");
    // With no json_body, content-length is still sent but content-type is not.
    EXPECT_EQ(header_names(seen), (std::set<std::string>{"host", "accept", "content-length"}));
}

TEST(Request, QueryIsAppendedAndNamedInErrors) {
    TestBackend backend;
    backend.reply("GET", "/api/v1/agent/alerts", reply(200));
    auto c = client();
    http::Request request = get(backend.base_url() + "/api/v1/agent/alerts");
    request.query = {{"limit", "10"}};
    ASSERT_TRUE(c.send(request).has_value());
    EXPECT_EQ(backend.received().at(0).path, "/api/v1/agent/alerts");
    // The query is not part of path; the back-end records it separately.
    EXPECT_EQ(backend.received().at(0).query, "limit=10");

    std::string base = unreachable_base_url();
    request.url = base + "/api/v1/agent/alerts";
    auto failed = c.send(request);
    ASSERT_FALSE(failed.has_value());
    // The URL named in the error includes the appended query.
    EXPECT_EQ(failed.error().text(),
              "error sending request for url (" + base + "/api/v1/agent/alerts?limit=10)");
}

TEST(Request, UnsafeBytesInThePathArrivePercentEncoded) {
    TestBackend backend;
    // Traced percent-encoding: the space becomes %20, the quote %22, and é (UTF-8 C3 A9) becomes
    // %C3%A9. The route matches only if the client encodes them this way.
    backend.reply("GET", "/api/v1/scan/job%201%22%C3%A9", reply(200));
    auto c = client();
    auto response = c.send(get(backend.base_url() + "/api/v1/scan/job 1\"\u00e9"));
    ASSERT_TRUE(response.has_value()) << response.error().text();
    EXPECT_EQ(response->status(), 200);
}

TEST(Request, UnusableRequestsAreRefusedBeforeSending) {
    TestBackend backend;
    struct Case {
        std::string url;
        std::optional<std::string> token;
    };
    const std::string ok = backend.base_url() + "/a";
    // Each case must be refused before any connection. The cases are an empty URL, one that does
    // not parse, plain http to the back-end's port, https with no host, and tokens carrying a line
    // feed, NUL, bell, DEL or carriage return.
    const Case cases[] = {
        {"", std::nullopt},
        {"not a url", std::nullopt},
        {"http://localhost:" + std::to_string(backend.port()) + "/a", std::nullopt},
        {"https://", std::nullopt},
        {ok, "line\nfeed"},
        {ok, std::string("nul\0byte", 8)},
        {ok, "bell\x07"},
        {ok, "del\x7f"},
        {ok, "carriage\rreturn"},
    };
    auto c = client();
    for (const auto& [url, token] : cases) {
        auto response = c.send(get(url, token));
        ASSERT_FALSE(response.has_value()) << url;
        EXPECT_EQ(response.error().kind, http::ErrorKind::Builder) << url;
        EXPECT_EQ(response.error().text(), "builder error") << url;
    }
    // Nothing reached the back-end, so every refusal happened before sending.
    EXPECT_TRUE(backend.received().empty());

    backend.reply("GET", "/a", reply(200));
    // A tab, unlike the other control bytes, passes into the header unchanged.
    EXPECT_TRUE(c.send(get(ok, "tab\tallowed")).has_value());
    EXPECT_EQ(backend.received().at(0).header("authorization"), "Bearer tab\tallowed");
}

TEST(Request, StatusIsReportedWhateverItIs) {
    TestBackend backend;
    auto c = client();
    // success() holds only for 200 through 299: 204 and 299 succeed, while 300 does not. Every
    // status still arrives as a response, never as an error.
    for (int status : {200, 204, 299, 300, 401, 404, 500}) {
        std::string path = "/s" + std::to_string(status);
        backend.reply("GET", path, reply(status));
        auto response = c.send(get(backend.base_url() + path));
        ASSERT_TRUE(response.has_value()) << status;
        EXPECT_EQ(response->status(), status);
        EXPECT_EQ(response->success(), status >= 200 && status <= 299) << status;
    }
}

TEST(Request, FailureBodyIsLeftUnreadUnlessAskedFor) {
    TestBackend backend;
    backend.reply("GET", "/fail", reply(500, "server says no"));
    auto c = client();
    auto dropped = c.send(get(backend.base_url() + "/fail"));
    ASSERT_TRUE(dropped.has_value());
    EXPECT_EQ(dropped->status(), 500);
    // value_or("?") tells an error apart from empty text. A dropped failure body reads as "", not
    // as an error.
    EXPECT_EQ(dropped->text().value_or("?"), "");

    http::Request keep = get(backend.base_url() + "/fail");
    keep.keep_body_on_failure = true;
    auto kept = c.send(keep);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->text().value_or("?"), "server says no");
}

TEST(Timeout, ServerThatNeverAnswers) {
    TestBackend backend;
    ScriptedReply silent;
    silent.never_answer = true;
    backend.reply("GET", "/hang", silent);
    // The reply never comes and the time-out is 300 ms. The failure reads as a sending error that
    // names the URL.
    auto c = client(300ms);
    auto start = std::chrono::steady_clock::now();
    auto response = c.send(get(backend.base_url() + "/hang"));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().text(),
              "error sending request for url (" + backend.base_url() + "/hang)");
    // Bounded by our clock, which curl consults about once a second while idle.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Timeout, HeadersInTimeThenABodyThatStalls) {
    TestBackend backend;
    // Promises more bytes than it sends and keeps the connection open.
    backend.reply("GET", "/stall", reply(200, "{\"a\":", {{"Content-Length", "100"}}));
    auto c = client(1500ms);
    auto response = c.send(get(backend.base_url() + "/stall"));
    // The headers come within the 1.5 s, so send() succeeds. The body stops after 5 of its
    // promised 100 bytes, which shows only when it is read, as a decoding error from json() and
    // text() alike.
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status(), 200);
    ASSERT_FALSE(response->json().has_value());
    EXPECT_EQ(response->json().error().text(), "error decoding response body");
    ASSERT_FALSE(response->text().has_value());
    EXPECT_EQ(response->text().error().text(), "error decoding response body");
}

TEST(Timeout, DelayShorterThanTheTimeoutIsWaitedFor) {
    TestBackend backend;
    ScriptedReply slow = reply(200, "[1]");
    // 200 ms is well inside the 2 s time-out, so the delay must not fail the request.
    slow.delay = 200ms;
    backend.reply("GET", "/slow", slow);
    auto c = client(2s);
    auto response = c.send(get(backend.base_url() + "/slow"));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->json().value(), halvoren::platform::json::Value::parse("[1]"));
}

// Every hop of a redirect draws on the one time-out of the request.
TEST(Timeout, RedirectsShareOneDeadline) {
    TestBackend backend;
    ScriptedReply slow_hop = reply(302, "", {{"Location", "/hop"}});
    // Every hop redirects to /hop itself after waiting 700 ms. Requests start at about 0, 0.7, 1.4
    // and 2.1 s, so no more than four reach the back-end before the 2 s deadline.
    slow_hop.delay = 700ms;
    backend.reply("GET", "/hop", slow_hop);
    auto c = client(2s);
    const auto start = std::chrono::steady_clock::now();
    auto response = c.send(get(backend.base_url() + "/hop"));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().text(),
              "error sending request for url (" + backend.base_url() + "/hop)");
    // Ten hops would take 7 s; the deadline ends it after 2 s, noticed within about 1 s.
    EXPECT_LT(took, 4s);
    EXPECT_LE(backend.received().size(), 4u);
}

TEST(Body, DroppedMidBody) {
    TestBackend backend;
    ScriptedReply dropping = reply(200, "{\"access_token\":\"abcdefgh\"}");
    // The connection closes partway through the body. send() still returns the response, and
    // reading it gives a body error, unlike the decoding error of the stalled case.
    dropping.drop_mid_body = true;
    backend.reply("GET", "/drop", dropping);
    auto c = client();
    auto response = c.send(get(backend.base_url() + "/drop"));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->json().error().text(), "request or response body error");
    EXPECT_EQ(response->text().error().text(), "request or response body error");
}

TEST(Body, JsonIgnoresContentTypeAndRefusesEmpty) {
    TestBackend backend;
    backend.reply("GET", "/plain", reply(200, "{\"a\":1}", {{"Content-Type", "text/plain"}}));
    backend.reply("GET", "/empty", reply(204));
    backend.reply("GET", "/junk", reply(200, "{\"a\":1} trailing"));
    auto c = client();
    auto plain = c.send(get(backend.base_url() + "/plain"));
    ASSERT_TRUE(plain.has_value());
    // The body is parsed although the reply says text/plain, because json() ignores Content-Type.
    EXPECT_EQ(plain->json().value()["a"], 1);
    // An empty 204 body and JSON followed by other text both fail to decode.
    for (const char* path : {"/empty", "/junk"}) {
        auto response = c.send(get(backend.base_url() + path));
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->json().error().text(), "error decoding response body") << path;
    }
}

TEST(Body, TextFollowsTheCharsetOfTheReply) {
    TestBackend backend;
    // Eight bytes, four UTF-16LE code units, sent under a quoted charset parameter; text() must
    // turn them into the UTF-8 "no €". The 401 status is why keep_body_on_failure is set.
    backend.reply("GET", "/utf16",
                  reply(401, std::string("n\0o\0 \0\xAC\x20", 8),
                        {{"Content-Type", "text/plain; charset=\"UTF-16LE\""}}));
    auto c = client();
    http::Request request = get(backend.base_url() + "/utf16");
    request.keep_body_on_failure = true;
    auto response = c.send(request);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->text().value(), "no \u20AC");
}

TEST(Tls, UntrustedCertificateIsASendingError) {
    TestBackend::Options options;
    options.cert_file = HALVOREN_UNTRUSTED_CERT;
    options.key_file = HALVOREN_UNTRUSTED_KEY;
    TestBackend backend(options);
    backend.reply("GET", "/a", reply(200));
    auto c = client();
    auto response = c.send(get(backend.base_url() + "/a"));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().text(),
              "error sending request for url (" + backend.base_url() + "/a)");
    // The back-end records nothing, so the certificate check fails before any request is sent.
    EXPECT_TRUE(backend.received().empty());
}

TEST(Redirect, FollowedOnTheSameOriginWithTheCredential) {
    TestBackend backend;
    backend.reply("GET", "/old", reply(302, "", {{"Location", "/new?x=1"}}));
    backend.reply("GET", "/new", reply(200, "\"here\""));
    auto c = client();
    auto response = c.send(get(backend.base_url() + "/old", "secret"));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->json().value(), "here");
    auto seen = backend.received();
    ASSERT_EQ(seen.size(), 2u);
    // The query comes from Location, and because the origin is the same, the second request keeps
    // the Authorization header.
    EXPECT_EQ(seen[1].query, "x=1");
    EXPECT_EQ(seen[1].header("authorization"), "Bearer secret");
}

TEST(Redirect, CredentialStaysBehindOnAnotherHost) {
    TestBackend backend;
    std::string other = "https://127.0.0.1:" + std::to_string(backend.port());
    backend.reply("GET", "/a", reply(307, "", {{"Location", other + "/b"}}));
    backend.reply("GET", "/b", reply(200, "{}"));
    auto c = client();
    auto response = c.send(get(backend.base_url() + "/a", "secret"));
    ASSERT_TRUE(response.has_value()) << response.error().text();
    auto seen = backend.received();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("authorization"), "Bearer secret");
    EXPECT_EQ(seen[1].header("host"), "127.0.0.1:" + std::to_string(backend.port()));
    EXPECT_FALSE(seen[1].has_header("authorization"));
}

TEST(Redirect, SeeOtherTurnsAPostIntoAGet) {
    TestBackend backend;
    backend.reply("POST", "/form", reply(303, "", {{"Location", "/result"}}));
    backend.reply("GET", "/result", reply(200, "1"));
    http::Request request;
    request.method = "POST";
    request.url = backend.base_url() + "/form";
    request.json_body = "{}";
    auto c = client();
    ASSERT_TRUE(c.send(request).has_value());
    auto seen = backend.received();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, "GET");
    // After a 303, the POST becomes a GET with neither content-type nor body.
    EXPECT_FALSE(seen[1].has_header("content-type"));
    EXPECT_EQ(seen[1].body, "");
}

TEST(Redirect, RefusedToHttpAndWhenEndless) {
    TestBackend backend;
    backend.reply(
        "GET", "/plain",
        reply(301, "",
              {{"Location", "http://localhost:" + std::to_string(backend.port()) + "/x"}}));
    backend.reply("GET", "/loop", reply(302, "", {{"Location", "/loop"}}));
    auto c = client();
    for (const char* path : {"/plain", "/loop"}) {
        auto response = c.send(get(backend.base_url() + path));
        ASSERT_FALSE(response.has_value()) << path;
        EXPECT_EQ(response.error().text(),
                  "error following redirect for url (" + backend.base_url() + path + ")");
    }
    auto seen = backend.received();
    // /plain gives 1 request, since its http target is refused. /loop gives 11: the first request
    // plus 10 followed redirects, before the next one is refused.
    EXPECT_EQ(seen.size(), 1u + 11u);  // the http target is never asked
}

TEST(Upload, OnePartStreamedFromTheFile) {
    TestBackend backend;
    backend.reply("POST", "/upload", reply(200, "{}"));
    auto path =
        std::filesystem::temp_directory_path() / ("halvoren-upload-" + std::to_string(::getpid()));
    // The content is 26 bytes, with the length given explicitly so the NUL survives. It includes
    // CRLF, a fake boundary and 0xFF, which the body must carry byte for byte.
    std::string content("bytes\0\r\n--not-a-boundary\xff", 26);
    std::ofstream(path, std::ios::binary) << content;
    auto file = halvoren::platform::os::ReadableFile::open(path);
    ASSERT_TRUE(file.has_value()) << file.error();

    http::Request request;
    request.method = "POST";
    request.url = backend.base_url() + "/upload";
    request.bearer_token = "t";
    // file points at the opened ReadableFile, which must outlive send(); the part's content is
    // read from it, not from a string.
    request.file_part = http::FilePart{.field_name = "file",
                                       .file_name = "report.pdf",
                                       .content_type = "application/octet-stream",
                                       .file = &*file};
    auto c = client();
    auto response = c.send(request);
    // The file is removed before the asserts, so a failed check does not leave it behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(response.has_value()) << response.error().text();

    const auto seen = backend.received().at(0);
    EXPECT_FALSE(seen.has_header("expect"));
    EXPECT_EQ(seen.header("authorization"), "Bearer t");
    std::string type = seen.header("content-type");
    ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
    // The boundary is everything after the first '=' of the content-type.
    std::string boundary = type.substr(type.find('=') + 1);
    // The expected layout is exact: opening boundary, part headers, a blank line, the raw content,
    // then the closing boundary with its trailing "--".
    EXPECT_EQ(seen.body, "--" + boundary +
                             "\r\n"
                             "Content-Disposition: form-data; name=\"file\"; "
                             "filename=\"report.pdf\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n" +
                             content + "\r\n--" + boundary + "--\r\n");
}

// Once the file is sent, the time-out bounds the wait for the reply as for any request.
TEST(Upload, TheTimeoutStartsOnceTheFileIsSent) {
    TestBackend backend;
    ScriptedReply silent;
    silent.never_answer = true;
    backend.reply("POST", "/upload", silent);
    auto path =
        std::filesystem::temp_directory_path() / ("halvoren-sent-" + std::to_string(::getpid()));
    std::ofstream(path, std::ios::binary) << "bytes";
    auto file = halvoren::platform::os::ReadableFile::open(path);
    // The file is removed right after opening. On POSIX an open descriptor still reads the data
    // after unlink, so no later cleanup is needed.
    std::filesystem::remove(path);
    ASSERT_TRUE(file.has_value()) << file.error();

    http::Request request;
    request.method = "POST";
    request.url = backend.base_url() + "/upload";
    request.file_part = http::FilePart{.field_name = "file",
                                       .file_name = "a",
                                       .content_type = "application/octet-stream",
                                       .file = &*file};
    // A 30 s upload stall limit is set beside a 500 ms time-out. The request must still fail
    // within 5 s, which shows the time-out governs the wait after the upload.
    auto built = http::Client::build({.timeout = 500ms,
                                      .upload_stall_limit = 30s,
                                      .extra_ca_file = TestBackend::certificate_file()});
    ASSERT_TRUE(built.has_value());
    const auto start = std::chrono::steady_clock::now();
    auto response = built->send(request);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().text(),
              "error sending request for url (" + backend.base_url() + "/upload)");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // A non-empty received body shows that the file went out before the wait for the reply ran
    // out.
    EXPECT_GT(backend.received().at(0).body_size, 0u);
}

// scan_file against the local back-end over real TLS, with files in a temporary folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "support/temp_folder.h"
#include "threats/fixture.h"
#include "threats/scan_file.h"

namespace halvoren::threats {
namespace {

namespace json = platform::json;
using devtools::ReceivedRequest;
using devtools::ScriptedReply;
using devtools::TestBackend;
using test_support::TempFolder;
using testing::config_for;
using testing::error_of;
using testing::reply;
using testing::unreachable_base_url;

// The upload is always POSTed here; tests script replies for this route and check requests against
// it.
constexpr const char* upload_path = "/api/v1/scan/file";
// The poll path for the job id "job-1", which script() and most upload replies hand back.
constexpr const char* job_path = "/api/v1/scan/job-1";

// A pause that does not sleep: it notes each duration and how many requests the back-end
// had received when it came, which shows where the pauses fell between the requests.
struct RecordedPauses {
    // Only a reference is kept, so the back-end must outlive this recorder.
    explicit RecordedPauses(const TestBackend& backend) : server(backend) {}

    // The lambda captures this, so the recorder must stay alive and in place for as long as the
    // scan may call the sleeper.
    platform::os::Sleeper sleeper() {
        return [this](std::chrono::milliseconds duration) {
            durations.push_back(duration);
            // Requests seen so far: 1 means the pause fell after the upload and before the first
            // poll.
            requests_before.push_back(server.received().size());
        };
    }

    const TestBackend& server;
    std::vector<std::chrono::milliseconds> durations;
    std::vector<std::size_t> requests_before;
};

// One multipart part: each header line without its CRLF, and the raw bytes between the blank line
// and the next delimiter.
struct Part {
    std::vector<std::string> headers;
    std::string content;
};

// Splits a multipart/form-data body at the boundary its Content-Type names.
std::optional<std::vector<Part>> parse_multipart(const ReceivedRequest& request) {
    const std::string content_type = request.header("content-type");
    const std::string prefix = "multipart/form-data; boundary=";
    if (!content_type.starts_with(prefix)) {
        ADD_FAILURE() << "Content-Type: " << content_type;
        return std::nullopt;
    }
    // Each part boundary in the body is "--" followed by the boundary value.
    const std::string delimiter = "--" + content_type.substr(prefix.size());
    const std::string& body = request.body;
    // The body must open with the first delimiter line and close with the final delimiter plus
    // "--"; any other framing records a failure and yields nullopt.
    if (!body.starts_with(delimiter + "\r\n") || !body.ends_with("\r\n" + delimiter + "--\r\n")) {
        ADD_FAILURE() << "body framing: " << body.substr(0, 200);
        return std::nullopt;
    }
    std::vector<Part> parts;
    // Parsing starts just after the first delimiter and its CRLF.
    std::size_t at = delimiter.size() + 2;
    // end is where "\r\n" + delimiter + "--\r\n" begins. For delimiter "--B" and body
    // "--B\r\nH\r\n\r\nX\r\n--B--\r\n" (20 bytes), end = 20 - 3 - 6 = 11, the CRLF right after X,
    // and at starts at 5.
    const std::size_t end = body.size() - delimiter.size() - 6;
    while (at <= end) {
        // A part's content ends at the CRLF before the next delimiter; if none is found, find's
        // npos is clamped to the closing delimiter.
        const std::size_t next = std::min(body.find("\r\n" + delimiter, at), end);
        // The first blank line ends the part's headers; one lying beyond next belongs to a later
        // part, so this part has none of its own.
        const std::size_t head_end = body.find("\r\n\r\n", at);
        if (head_end == std::string::npos || head_end > next) {
            ADD_FAILURE() << "part without a blank line after its headers";
            return std::nullopt;
        }
        Part part;
        // Splits the header block at each CRLF; the last header's CRLF is the first half of the
        // blank line, so min stops it at head_end.
        for (std::size_t line = at; line < head_end;) {
            const std::size_t eol = body.find("\r\n", line);
            part.headers.push_back(body.substr(line, std::min(eol, head_end) - line));
            line = std::min(eol, head_end) + 2;
        }
        // Skips the 4-byte blank line; empty content gives a zero length because next then equals
        // head_end + 4.
        part.content = body.substr(head_end + 4, next - head_end - 4);
        parts.push_back(std::move(part));
        // Steps over CRLF, delimiter and CRLF to the next part's headers; after the last part this
        // lands past end and ends the loop.
        at = next + 2 + delimiter.size() + 2;
    }
    return parts;
}

// A completed poll reply; fields is spliced in raw, so it must be valid JSON members.
std::string verdict(const std::string& fields = R"("threat_level": "low", "ml_score": 0.1)") {
    return R"({"status": "completed", )" + fields + "}";
}

// The error text of a scan of path, run in a child that gets a few seconds: a scan that
// blocks or reads without end fails the test instead of hanging it. The child runs as an
// unprivileged user when as_nobody is set and the test runs as root, who reads anything.
std::string error_in_child(const backend::BackendConfig& config, const backend::TokenState& tokens,
                           const std::string& path, bool as_nobody = false) {
    // The pipe carries the child's error text back to the test process.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork";
        return {};
    }
    // In the child: SIGALRM after 5 s kills a scan that blocks, which the parent sees as an exit
    // by signal.
    if (child == 0) {
        ::close(pipe_fds[0]);
        ::alarm(5);
        // Drops real, effective and saved uid to 65534 only when running as root; if that fails
        // the child exits with 2.
        if (as_nobody && ::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(2);
        }
        // A sleeper that does nothing, so polls come without real pauses.
        const std::string text = error_of(scan_file(config, tokens, path, [](auto) {}));
        // A short write exits with 3 so the parent records a failure.
        const ssize_t written = ::write(pipe_fds[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[512];
    // Reads until end of file or an error.
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    // A wait failure, a signal or any nonzero exit records a failure; whatever text arrived is
    // still returned.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the scan of " << path << " did not return (wait status " << status << ")";
    }
    return text;
}

// Builds on SignedIn, which provides server, tokens and config(); requests here are expected to
// carry "Bearer tok-1".
class ScanFile : public testing::SignedIn {
  protected:
    // Scripts an upload that answers job-1 and a first poll that answers poll.
    void script(const std::string& poll_body) {
        // Replies queued for a route are served in order and the last one keeps answering, as the
        // thirty-poll test relies on.
        server.reply("POST", upload_path, reply(200, R"({"id": "job-1"})"));
        server.reply("GET", job_path, reply(200, poll_body));
    }

    // Uses the recording sleeper, so each test can check where the pauses fell.
    std::expected<ScanResult, std::string> scan(const std::string& path) {
        return scan_file(config(), tokens, path, pauses.sleeper());
    }

    TempFolder folder;
    // Base-class members are built first, so server already exists when the recorder binds to it.
    RecordedPauses pauses{server};
};

TEST_F(ScanFile, UploadsOnePartWithTheBytesUnchanged) {
    std::string binary = "MZ\x90";
    // The explicit length keeps the embedded NULs; with CRs, LFs and "--", these bytes would break
    // any handling that treats the content as text or as multipart framing.
    binary += std::string("\0\r\n--\r\n\r\n\0\xff", 12);
    binary += std::string(100'000, 'x');
    const std::pair<const char*, std::string> cases[] = {
        {"sample.bin", binary},
        {"empty.txt", ""},
        {"report final.pdf", "%PDF-1.7\r\n"},
    };
    for (const auto& [name, bytes] : cases) {
        // Each case counts only its own requests.
        server.clear_received();
        script(verdict());
        const auto result = scan(folder.write(name, bytes));
        ASSERT_TRUE(result.has_value()) << name << ": " << result.error();

        const auto received = server.received();
        // Exactly one upload and one poll per case.
        ASSERT_EQ(received.size(), 2u) << name;
        EXPECT_EQ(received[0].method, "POST");
        EXPECT_EQ(received[0].path, upload_path);
        EXPECT_EQ(received[0].query, "");
        EXPECT_EQ(received[0].header("authorization"), "Bearer tok-1");
        const auto parts = parse_multipart(received[0]);
        ASSERT_TRUE(parts.has_value()) << name;
        ASSERT_EQ(parts->size(), 1u) << name;
        // Exactly two part headers; the filename is the file's own name, space included.
        EXPECT_EQ(
            (*parts)[0].headers,
            (std::vector<std::string>{"Content-Disposition: form-data; name=\"file\"; filename=\"" +
                                          std::string(name) + "\"",
                                      "Content-Type: application/octet-stream"}))
            << name;
        EXPECT_EQ((*parts)[0].content, bytes) << name;
    }
}

TEST_F(ScanFile, ReadsTheNullDeviceAsAnEmptyFile) {
    script(verdict());
    // /dev/null is a character device yet is accepted, unlike the endless devices refused further
    // down.
    ASSERT_TRUE(scan("/dev/null").has_value());
    const auto parts = parse_multipart(server.received().at(0));
    ASSERT_TRUE(parts.has_value());
    ASSERT_EQ(parts->size(), 1u);
    // The filename is the last component of the path.
    EXPECT_EQ((*parts)[0].headers[0],
              "Content-Disposition: form-data; name=\"file\"; filename=\"null\"");
    EXPECT_EQ((*parts)[0].content, "");
}

TEST_F(ScanFile, ReturnsTheVerdictOfTheFirstFinalPoll) {
    // Both ml_score and score are present; the expected JSON shows ml_score is the one taken.
    script(R"({"status": "completed", "threat_level": "malicious", "ml_score": 0.87, "score": 5})");
    const auto result = scan(folder.write("a.exe", "bytes"));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(json::dump(write_scan_result(*result)),
              R"({"threat_level":"malicious","score":0.87,"status":"completed"})");
    // One pause, before the one poll; the poll carries the token and no body.
    EXPECT_EQ(pauses.durations, std::vector<std::chrono::milliseconds>{std::chrono::seconds(2)});
    // {1}: the single pause came after the upload and before the one poll.
    EXPECT_EQ(pauses.requests_before, std::vector<std::size_t>{1});
    const auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].method, "GET");
    EXPECT_EQ(received[1].path, job_path);
    EXPECT_EQ(received[1].query, "");
    EXPECT_EQ(received[1].header("authorization"), "Bearer tok-1");
    EXPECT_TRUE(received[1].body.empty());
}

TEST_F(ScanFile, TakesTheJobIdFromAStringIdElseAStringJobId) {
    struct Case {
        const char* upload_reply;
        const char* poll_path;  // nullptr: the upload reply holds no job id
    };
    // A string id wins over job_id, a non-string id falls back to a string job_id, an empty id
    // still yields a path, and numeric or null ids, empty objects and non-object replies are
    // refused.
    const Case cases[] = {
        {R"({"id": "abc-123"})", "/api/v1/scan/abc-123"},
        {R"({"id": "a", "job_id": "b"})", "/api/v1/scan/a"},
        {R"({"id": 42, "job_id": "j-42"})", "/api/v1/scan/j-42"},
        {R"({"job_id": "j-7"})", "/api/v1/scan/j-7"},
        {R"({"id": ""})", "/api/v1/scan/"},
        {R"({"id": 42})", nullptr},
        {R"({"id": null, "job_id": 7})", nullptr},
        {R"({})", nullptr},
        {R"(["job-1"])", nullptr},
        {R"("job-1")", nullptr},
        // Characters that would start another segment, a query or a fragment stay inside
        // the one segment.
        {R"({"id": "a/b?c#d e"})", "/api/v1/scan/a%2Fb%3Fc%23d%20e"},
        {R"({"id": ".."})", "/api/v1/scan/%2E%2E"},
        {R"({"id": "v1.2_x~y-z"})", "/api/v1/scan/v1.2_x~y-z"},
    };
    const std::string file = folder.write("f.bin", "f");
    for (const auto& c : cases) {
        // A fresh back-end per case, so request counts and scripted replies start empty.
        TestBackend backend;
        backend.reply("POST", upload_path, reply(200, c.upload_reply));
        // Answers any other request, whatever path the poll uses, with a completed verdict.
        backend.fallback([](const ReceivedRequest&) { return reply(200, verdict()); });
        const auto result = scan_file(config_for(backend.base_url()), tokens, file, [](auto) {});
        const auto received = backend.received();
        if (c.poll_path == nullptr) {
            EXPECT_EQ(error_of(result), "Upload response missing job id") << c.upload_reply;
            // When the id is missing, nothing is polled after the upload.
            EXPECT_EQ(received.size(), 1u) << c.upload_reply;
            continue;
        }
        ASSERT_TRUE(result.has_value()) << c.upload_reply << ": " << result.error();
        ASSERT_EQ(received.size(), 2u) << c.upload_reply;
        EXPECT_EQ(received[1].path, c.poll_path) << c.upload_reply;
        EXPECT_EQ(received[1].query, "") << c.upload_reply;
    }
}

// A 404 poll counts as one unfinished attempt, not as a failure.
TEST_F(ScanFile, AFailingPollStatusOnlyUsesUpItsAttempt) {
    server.reply("POST", upload_path, reply(200, R"({"id": "job-1"})"));
    server.reply("GET", job_path, reply(404, "not yet"));
    server.reply("GET", job_path, reply(200, verdict()));
    const auto result = scan(folder.write("a", "a"));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->status, "completed");
    // {1, 2}: one pause before each of the two polls.
    EXPECT_EQ(pauses.requests_before, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(server.received().size(), 3u);
}

TEST_F(ScanFile, GivesUpAfterThirtyPollsWithNoPauseAfterTheLast) {
    // Unfinished shapes: running, pending, a failing status and an object with no status.
    const ScriptedReply unfinished[] = {
        reply(200, R"({"status": "running"})"),
        reply(200, R"({"status": "pending"})"),
        reply(404, ""),
        reply(200, R"({"progress": 50})"),
    };
    for (const auto& poll_reply : unfinished) {
        TestBackend backend;
        RecordedPauses recorded(backend);
        backend.reply("POST", upload_path, reply(200, R"({"id": "job-1"})"));
        backend.reply("GET", job_path, poll_reply);
        const auto result = scan_file(config_for(backend.base_url()), tokens,
                                      folder.write("a", "a"), recorded.sleeper());
        // Thirty attempts with 2 s pauses give the 60 s the text names.
        EXPECT_EQ(error_of(result), "Scan timed out after 60 seconds") << poll_reply.body;
        // 31 = 1 upload + 30 polls.
        EXPECT_EQ(backend.received().size(), 31u) << poll_reply.body;
        ASSERT_EQ(recorded.durations.size(), 30u) << poll_reply.body;
        for (std::size_t i = 0; i < 30; ++i) {
            EXPECT_EQ(recorded.durations[i], std::chrono::seconds(2));
            // The pause before poll i comes after i + 1 requests, so none follows the thirtieth
            // poll.
            EXPECT_EQ(recorded.requests_before[i], i + 1);
        }
    }
}

TEST_F(ScanFile, OnlyExactlyPendingOrRunningGoOn) {
    // A status that is no string counts as pending; any other text is final as it is.
    server.reply("POST", upload_path, reply(200, R"({"id": "job-1"})"));
    // Seven replies that all count as pending: non-string or missing status, a non-object body, a
    // bare string and the exact text pending.
    for (const char* body : {R"({"status": null})", R"({"status": 5})", R"({"status": ["x"]})",
                             R"({})", R"([1])", R"("running")", R"({"status": "pending"})"}) {
        server.reply("GET", job_path, reply(200, body));
    }
    server.reply("GET", job_path, reply(200, R"({"status": "Running"})"));
    const auto result = scan(folder.write("a", "a"));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->status, "Running");
    // 8 pauses = the 7 unfinished polls plus the final one.
    EXPECT_EQ(pauses.durations.size(), 8u);

    // Only exact lower-case running and pending go on; case or space variants, an empty text and
    // failed all end the scan.
    for (const char* status : {"RUNNING", " running", "running ", "Pending", "", "failed"}) {
        TestBackend backend;
        backend.reply("POST", upload_path, reply(200, R"({"id": "job-1"})"));
        // Built as JSON so that every status, the empty one included, is encoded properly.
        json::Value job = {{"status", status}};
        backend.reply("GET", job_path, reply(200, json::dump(job)));
        const auto final_result =
            scan_file(config_for(backend.base_url()), tokens, folder.write("a", "a"), [](auto) {});
        ASSERT_TRUE(final_result.has_value()) << status << ": " << final_result.error();
        // A final reply without threat_level or a score gives "unknown" and 0.0; its status is
        // kept verbatim.
        EXPECT_EQ(
            json::dump(write_scan_result(*final_result)),
            R"({"threat_level":"unknown","score":0.0,"status":")" + std::string(status) + R"("})");
    }
}

TEST_F(ScanFile, ScoreComesFromMlScoreElseScore) {
    struct Case {
        const char* fields;
        double score;
    };
    // A null ml_score does not fall back to score, a string score counts as 0, and with neither
    // field the score is 0.
    const Case cases[] = {
        {R"("ml_score": 0.87, "score": 5)", 0.87},
        {R"("ml_score": null, "score": 0.5)", 0},
        {R"("score": 1)", 1},
        {R"("score": "0.5")", 0},
        {R"("threat_level": "x")", 0},
        {R"("ml_score": 18446744073709551615)", 18446744073709551615.0},
    };
    for (const auto& c : cases) {
        TestBackend backend;
        backend.reply("POST", upload_path, reply(200, R"({"id": "job-1"})"));
        backend.reply("GET", job_path, reply(200, verdict(c.fields)));
        const auto result =
            scan_file(config_for(backend.base_url()), tokens, folder.write("a", "a"), [](auto) {});
        ASSERT_TRUE(result.has_value()) << c.fields << ": " << result.error();
        EXPECT_EQ(result->score, c.score) << c.fields;
    }
}

// Four scripted uploads, consumed in order by the four scans below.
TEST_F(ScanFile, UploadFailuresHaveTheirOwnTexts) {
    server.reply("POST", upload_path,
                 reply(413, "File too large\n", {{"Content-Type", "text/plain"}}));
    server.reply("POST", upload_path, reply(500, ""));
    server.reply("POST", upload_path, reply(200, ""));
    server.reply("POST", upload_path, reply(201, "{\"id\": "));
    const std::string file = folder.write("a", "a");
    // The status code and raw body are both quoted in the error.
    EXPECT_EQ(error_of(scan(file)), "Scan upload failed (413): File too large\n");
    EXPECT_EQ(error_of(scan(file)), "Scan upload failed (500): ");
    // A 200 with an empty body fails to parse rather than lacking a job id.
    EXPECT_EQ(error_of(scan(file)),
              "Failed to parse upload response: error decoding response body");
    // 201 counts as success; the truncated JSON is what fails.
    EXPECT_EQ(error_of(scan(file)),
              "Failed to parse upload response: error decoding response body");
    // One request per scan, and no pause, since no poll was reached.
    EXPECT_EQ(server.received().size(), 4u);
    EXPECT_TRUE(pauses.durations.empty());

    const std::string base = unreachable_base_url();
    // A connection failure names the full upload URL.
    EXPECT_EQ(error_of(scan_file(config_for(base), tokens, file, pauses.sleeper())),
              "Upload failed: error sending request for url (" + base + upload_path + ")");
}

TEST_F(ScanFile, APollThatIsNoJsonEndsTheScanAtOnce) {
    // The poll answers with HTML, not JSON.
    script("<html>busy</html>");
    EXPECT_EQ(error_of(scan(folder.write("a", "a"))),
              "Failed to parse poll response: error decoding response body");
    // The one pause before the first poll is the only pause: a parse failure is not retried.
    EXPECT_EQ(pauses.durations.size(), 1u);
    EXPECT_EQ(server.received().size(), 2u);
}

TEST_F(ScanFile, APollWithoutReplyEndsTheScanAtOnce) {
    // optional lets the back-end be destroyed in the middle of the scan.
    std::optional<TestBackend> going(std::in_place);
    going->reply("POST", upload_path, reply(200, R"({"id": "job-1"})"));
    const std::string base = going->base_url();
    int pause_count = 0;
    // The back-end goes away during the first pause, so the first poll finds no one.
    const auto result =
        scan_file(config_for(base), tokens, folder.write("a", "a"), [&](std::chrono::milliseconds) {
            ++pause_count;
            // Destroying the back-end inside the first pause leaves the first poll with no server.
            going.reset();
        });
    EXPECT_EQ(error_of(result),
              "Poll request failed: error sending request for url (" + base + job_path + ")");
    // A failed poll request ends the scan without another pause.
    EXPECT_EQ(pause_count, 1);
}

TEST_F(ScanFile, FileErrorsComeBeforeAnythingIsSent) {
    script(verdict());
    // The space in the name must appear unchanged in the error.
    const std::string missing = (folder.path() / "no such.bin").string();
    const std::filesystem::path sub = folder.path() / "sub";
    std::filesystem::create_directory(sub);
    const struct {
        std::string path;
        std::string text;
    } cases[] = {
        {missing, "Failed to read file '" + missing + "': No such file or directory (os error 2)"},
        {"", "Failed to read file '': No such file or directory (os error 2)"},
        // A NUL would cut the path short and name an existing file.
        {folder.write("real.bin", "x") + std::string(1, '\0') + ".exe",
         "Failed to read file '" + (folder.path() / "real.bin").string() + std::string(1, '\0') +
             ".exe': Invalid argument (os error 22)"},
        {sub.string(), "Failed to read file '" + sub.string() + "': Is a directory (os error 21)"},
        {sub.string() + "/",
         "Failed to read file '" + sub.string() + "/': Is a directory (os error 21)"},
        {folder.write("plain", "x") + "/child", "Failed to read file '" +
                                                    (folder.path() / "plain").string() +
                                                    "/child': Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(scan(c.path)), c.text);
    }
    // Every file error comes before any request or pause.
    EXPECT_TRUE(server.received().empty());
    EXPECT_TRUE(pauses.durations.empty());
}

TEST_F(ScanFile, AnUnreadableFileFailsWithTheSystemText) {
    const std::string file = folder.write("secret.bin", "s");
    // Mode 0 denies reading to everyone except root, hence the child that drops its uid.
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    EXPECT_EQ(error_in_child(config(), tokens, file, true),
              "Failed to read file '" + file + "': Permission denied (os error 13)");
    EXPECT_TRUE(server.received().empty());
}

// Endless devices, FIFOs, terminals and sockets have no size to send, or no end: each is
// refused at once, without waiting on it, and nothing is sent.
TEST_F(ScanFile, WhatIsNoFileIsRefusedAtOnce) {
    script(verdict());
    // With no writer, a plain open for reading of this FIFO would block.
    const std::string lonely_fifo = (folder.path() / "no writer").string();
    const std::string busy_fifo = (folder.path() / "writer stays").string();
    ASSERT_EQ(::mkfifo(lonely_fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(busy_fifo.c_str(), 0600), 0);
    // Opened for reading and writing, it never reports an end to a reader.
    const int writer = ::open(busy_fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // Bytes wait in the FIFO, so a reader would get data and never an end.
    ASSERT_EQ(::write(writer, "bytes", 5), 5);

    // A terminal of our own, where the system offers pseudo-terminals.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The terminal case is added only if the whole pseudo-terminal setup succeeds.
    const bool has_terminal =
        terminal >= 0 && ::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0;

    const std::string socket_path = (folder.path() / "socket").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // address was zeroed, so the copied path stays NUL-terminated.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    // bind creates the socket file at socket_path.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    // The text expected for each path that is no regular file.
    const std::string not_a_file = "Operation not supported (os error 95)";
    std::vector<std::pair<std::string, std::string>> cases = {
        {"/dev/zero", not_a_file},
        {"/dev/urandom", not_a_file},
        {lonely_fifo, not_a_file},
        {busy_fifo, not_a_file},
        // The system refuses to open a socket at all.
        {socket_path, "No such device or address (os error 6)"},
    };
    if (has_terminal) {
        cases.emplace_back(::ptsname(terminal), not_a_file);
    }
    for (const auto& [path, error] : cases) {
        // Each case runs in a child, so a blocking open or an endless read trips the alarm instead
        // of hanging the test.
        EXPECT_EQ(error_in_child(config(), tokens, path),
                  "Failed to read file '" + path + "': " + error);
    }
    EXPECT_TRUE(server.received().empty());
    ::close(listener);
    if (terminal >= 0) {
        ::close(terminal);
    }
    ::close(writer);
}

// A big file over a slow uplink: the upload takes as long as it needs while its bytes go out,
// and only a link on which nothing moves for the progress limit ends it. The scan's wait for
// each reply is cut from 60 s to 2 s and the progress limit from 60 s to 1 s, so that a
// 64 MiB upload read over about 4 s outlasts the one and never trips the other.
TEST(ScanFileUplink, SlowUploadsCompleteAndStalledOnesFailByTheProgressLimit) {
    // 64 MiB.
    constexpr std::uint64_t size = 64ull << 20;
    TempFolder folder;
    const std::string path = folder / "big.bin";
    // An empty file grown by resize_file, so 64 MiB of zeros need not be written.
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, size);
    backend::TokenState tokens;
    ASSERT_TRUE(tokens.replace("tok-1"));

    struct Case {
        std::uint64_t stop_reading_after;
        bool completes;
    };
    // The first case reads the whole upload; the second stops reading after 8 MiB.
    for (const Case c :
         {Case{std::numeric_limits<std::uint64_t>::max(), true}, Case{8ull << 20, false}}) {
        TestBackend::Options options;
        options.keep_body_bytes = 0;
        // 64 pieces of 1 MiB with 60 ms after each take about 3.84 s, the "about 4 s" above.
        options.read_piece = 1 << 20;
        options.read_pause = std::chrono::milliseconds(60);
        options.stop_reading_after = c.stop_reading_after;
        TestBackend server(options);
        server.reply("POST", upload_path, reply(200, R"({"id": "job-1"})"));
        server.reply("GET", job_path, reply(200, verdict()));
        backend::BackendConfig config = config_for(server.base_url());
        config.scan_timeout = std::chrono::seconds(2);
        config.client.upload_stall_limit = std::chrono::seconds(1);

        const auto start = std::chrono::steady_clock::now();
        const auto result = scan_file(config, tokens, path, [](auto) {});
        const auto took = std::chrono::steady_clock::now() - start;
        if (c.completes) {
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(result->status, "completed");
            // Taking longer than the 2 s reply wait shows the upload was not cut off by it.
            EXPECT_GT(took, config.scan_timeout);
            ASSERT_EQ(server.received().size(), 2u);
            // The body exceeds the file by the multipart headers and delimiters.
            EXPECT_GT(server.received()[0].body_size, size);
        } else {
            EXPECT_EQ(error_of(result), "Upload failed: error sending request for url (" +
                                            server.base_url() + upload_path + ")");
            // The limit, and about a second in which curl looks at the clock.
            EXPECT_GE(took, config.client.upload_stall_limit);
            EXPECT_LT(took, std::chrono::seconds(5));
            // The stalled upload never finished, so the back-end recorded no request.
            EXPECT_TRUE(server.received().empty());
        }
    }
}

TEST(ScanFileSignedOut, ReadsNoFileAndSendsNothing) {
    // An empty TokenState means signed out.
    const backend::TokenState tokens;
    TestBackend server;
    server.reply("POST", upload_path, reply(200, R"({"id": "job-1"})"));
    int pauses = 0;
    const auto result = scan_file(config_for(server.base_url()), tokens, "/no/such/file",
                                  [&](std::chrono::milliseconds) { ++pauses; });
    // The path does not exist, yet the error is about signing in: the check comes before any file
    // read.
    EXPECT_EQ(error_of(result), "Not authenticated");
    EXPECT_TRUE(server.received().empty());
    EXPECT_EQ(pauses, 0);
}

}  // namespace
}  // namespace halvoren::threats

// The local back-end in-process, for tests: a real HTTPS server on 127.0.0.1 whose
// replies each test scripts, and which records every request it received.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace halvoren::devtools {

struct ScriptedReply {
    int status = 200;
    std::string body;                                          // bytes, sent as they are
    std::vector<std::pair<std::string, std::string>> headers;  // e.g. Content-Type
    std::chrono::milliseconds delay{0};                        // before the status line
    bool drop_mid_body = false;  // send the headers and half the body, then close
    bool never_answer = false;   // accept, read the request, never reply
    // Bytes generated after body, so that a reply of any size costs the server no memory:
    // filler_bytes copies of filler.
    std::uint64_t filler_bytes = 0;
    char filler = ' ';
    // Sent with Transfer-Encoding: chunked instead of a Content-Length.
    bool chunked = false;
};

struct ReceivedRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;  // the raw text after "?", empty when none
    // Names in lower case, in the order sent; values as sent, leading blanks dropped.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;             // at most Options::keep_body_bytes of it
    std::uint64_t body_size = 0;  // the whole body's length

    // The value of the first header of that (lower-case) name, or empty.
    std::string header(const std::string& lower_case_name) const;
    bool has_header(const std::string& lower_case_name) const;
};

class TestBackend {
  public:
    struct Options {
        int port = 0;  // 0: a free port
        std::string cert_file = certificate_file();
        std::string key_file = TestBackend::key_file();
        // Keep requests for received(); long-running servers turn this off.
        bool record = true;
        // Bytes of each request body kept; the rest is read and dropped (large uploads).
        std::size_t keep_body_bytes = std::numeric_limits<std::size_t>::max();
        // How fast request bodies are read, as over a slow uplink: a pause after each
        // read_piece bytes (0: no pauses). After stop_reading_after bytes of a body the
        // server reads no more and never answers, as over a link that stalls.
        std::size_t read_piece = 0;
        std::chrono::milliseconds read_pause{0};
        std::uint64_t stop_reading_after = std::numeric_limits<std::uint64_t>::max();
    };

    // Starts listening on 127.0.0.1 on a free port with the local back-end's certificate.
    TestBackend();
    explicit TestBackend(Options options);
    ~TestBackend();
    TestBackend(const TestBackend&) = delete;
    TestBackend& operator=(const TestBackend&) = delete;

    // "https://localhost:{port}".
    std::string base_url() const;
    int port() const;

    // Replies to method + path (exact, without the query): each call queues one reply;
    // the last queued reply is repeated once the queue is down to it. Unscripted requests
    // get 404 with an empty body.
    void reply(const std::string& method, const std::string& path, ScriptedReply reply);
    // Or computes the reply from the request.
    void handle(const std::string& method, const std::string& path,
                std::function<ScriptedReply(const ReceivedRequest&)> handler);
    // Computes the reply of every request that no route above matches.
    void fallback(std::function<ScriptedReply(const ReceivedRequest&)> handler);

    // Every request received so far, in order.
    std::vector<ReceivedRequest> received() const;
    // Forgets the requests received so far.
    void clear_received();

    // The PEM certificate the server presents, which test builds trust.
    static std::string certificate_file();
    static std::string key_file();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvoren::devtools

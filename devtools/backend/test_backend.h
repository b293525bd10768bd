// The local back-end in-process, for tests: a real HTTPS server on 127.0.0.1 whose
// replies each test scripts, and which records every request it received.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace halvoren::devtools {

struct ScriptedReply {
    int status = 200;
    std::string body;  // bytes, sent as they are
    std::vector<std::pair<std::string, std::string>> headers;  // e.g. Content-Type
    std::chrono::milliseconds delay{0};  // before the status line
    bool drop_mid_body = false;          // send the headers and half the body, then close
    bool never_answer = false;           // accept, read the request, never reply
};

struct ReceivedRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;  // the raw text after "?", empty when none
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
    std::string body;

    // The value of the first header of that (lower-case) name, or empty.
    std::string header(const std::string& lower_case_name) const;
    bool has_header(const std::string& lower_case_name) const;
};

class TestBackend {
public:
    // Starts listening on 127.0.0.1 on a free port with the local back-end's certificate.
    TestBackend();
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

    // Every request received so far, in order.
    std::vector<ReceivedRequest> received() const;

    // The PEM certificate the server presents, which test builds trust.
    static std::string certificate_file();
    static std::string key_file();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvoren::devtools

// A plain-HTTP server on 127.0.0.1 for the view to be sent to: it answers each path with a
// fixed reply and records the request line of everything it receives, so a test can tell
// whether a navigation ever left the program.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace halvoren::test_support {

class PlainHttpServer {
  public:
    // replies: path → the whole HTTP/1.1 reply, headers and body; other paths get 404.
    explicit PlainHttpServer(std::map<std::string, std::string> replies);
    ~PlainHttpServer();
    PlainHttpServer(const PlainHttpServer&) = delete;
    PlainHttpServer& operator=(const PlainHttpServer&) = delete;

    // "http://127.0.0.1:{port}", or empty when the server could not listen.
    std::string base_url() const;
    // The request lines received so far ("GET /empty HTTP/1.1"). Connections on which nothing
    // was sent (WebKit may connect ahead of a navigation it has not yet decided) are no
    // requests.
    std::vector<std::string> requests() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace halvoren::test_support

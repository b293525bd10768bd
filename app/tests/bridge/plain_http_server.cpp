/*
 * Serves fixed replies on a loopback port from one background thread. The constructor binds to
 * port 0, so the system picks a free port, which getsockname reads back before the thread starts.
 * The object and serve share State through shared_ptr; the request list sits behind the mutex
 * because tests read it from their own thread. The destructor sets stopping and joins. serve
 * checks the flag after each 100 ms poll, so shutdown waits at most about that long, plus any
 * connection still being handled.
 */
#include "bridge/plain_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace halvoren::test_support {

struct PlainHttpServer::State {
    std::map<std::string, std::string> replies;
    int listener = -1;
    int port = 0;
    // Atomic because the destructor writes it on the test's thread while serve reads it.
    std::atomic<bool> stopping{false};
    mutable std::mutex lock;
    std::vector<std::string> requests;
};

namespace {

// Reads up to the end of the request's headers; a body, if any, is left unread.
std::string read_head(int fd) {
    std::string head;
    char buffer[4096];
    // Reading stops at the blank line that ends the headers, or at 64 KiB. Each wait is limited to
    // five seconds, so a silent connection cannot hold up the only serving thread for long.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 5000) <= 0) {
            break;
        }
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        head.append(buffer, static_cast<std::size_t>(got));
    }
    return head;
}

void serve(const std::shared_ptr<PlainHttpServer::State>& state) {
    while (!state->stopping) {
        pollfd ready{state->listener, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) {
            continue;
        }
        const int fd = accept(state->listener, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }
        const std::string head = read_head(fd);
        // With no CRLF, find gives npos and the whole head is taken as the line.
        const std::string line = head.substr(0, head.find("\r\n"));
        if (line.empty()) {
            // A connection opened ahead of a navigation, with nothing sent on it.
            close(fd);
            continue;
        }
        {
            std::lock_guard guard(state->lock);
            state->requests.push_back(line);
        }
        // Takes the text between the first two spaces. For "GET /empty HTTP/1.1", path_start is 4
        // and the next space is at 10, giving "/empty". A query string stays in the path, so it
        // would miss the map and get the 404 reply.
        const std::size_t path_start = line.find(' ') + 1;
        const std::string path = line.substr(path_start, line.find(' ', path_start) - path_start);
        const auto found = state->replies.find(path);
        const std::string reply =
            found != state->replies.end()
                ? found->second
                : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        std::size_t sent = 0;
        // write may send only part of the reply, so it is repeated from where it stopped until
        // everything is sent or a write fails.
        while (sent < reply.size()) {
            const ssize_t n = write(fd, reply.data() + sent, reply.size() - sent);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        close(fd);
    }
}

}  // namespace

PlainHttpServer::PlainHttpServer(std::map<std::string, std::string> replies)
    : state_(std::make_shared<State>()) {
    state_->replies = std::move(replies);
    state_->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (state_->listener < 0 ||
        bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(state_->listener, 16) != 0 ||
        getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // On any failure the port stays 0 and no thread starts, so base_url returns empty.
        return;
    }
    state_->port = ntohs(address.sin_port);
    thread_ = std::thread(serve, state_);
}

PlainHttpServer::~PlainHttpServer() {
    state_->stopping = true;
    // Joinable only when the constructor got as far as starting the thread.
    if (thread_.joinable()) {
        thread_.join();
    }
    if (state_->listener >= 0) {
        close(state_->listener);
    }
}

std::string PlainHttpServer::base_url() const {
    return state_->port == 0 ? "" : "http://127.0.0.1:" + std::to_string(state_->port);
}

std::vector<std::string> PlainHttpServer::requests() const {
    std::lock_guard guard(state_->lock);
    return state_->requests;
}

}  // namespace halvoren::test_support

// A small HTTP/1.1 server over OpenSSL. It is written against the socket rather than a
// server library so that tests see the request exactly as sent (header order, raw values,
// chunked bodies) and can misbehave on the wire: stall, hang up mid-body, never answer.
#include "test_backend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace halvoren::devtools {
namespace {

// The lambda takes unsigned char because tolower is undefined for negative values other than EOF,
// which plain char can hold.
std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Clients go by the number; any status not listed gets the generic phrase "Status".
const char* reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 413:
            return "Payload Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Buffered reads from one TLS connection.
class Connection {
  public:
    // Does not own ssl; serve frees it after the connection ends.
    explicit Connection(SSL* ssl) : ssl_(ssl) {}

    // One line without its CRLF; nullopt when the peer is gone.
    std::optional<std::string> line() {
        // The search starts at start_, the first unread byte; bytes before it have been handed
        // out.
        for (;;) {
            auto end = buffer_.find("\r\n", start_);
            if (end != std::string::npos) {
                std::string result = buffer_.substr(start_, end - start_);
                start_ = end + 2;
                return result;
            }
            // More than 64 KiB buffered without a CRLF ends the connection instead of letting one
            // line grow without bound.
            if (buffer_.size() - start_ > 64 * 1024 || !fill()) {
                return std::nullopt;
            }
        }
    }

    // Exactly n bytes, handed to sink in pieces; false when the peer is gone first.
    bool read(std::uint64_t n, const std::function<void(std::string_view)>& sink) {
        while (n > 0) {
            if (start_ == buffer_.size() && !fill()) {
                return false;
            }
            std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(n, buffer_.size() - start_));
            sink(std::string_view(buffer_).substr(start_, take));
            start_ += take;
            n -= take;
        }
        return true;
    }

    // SSL_write returns the number of bytes written or a value <= 0 on failure or close; the loop
    // goes on until all of data is out.
    bool write(std::string_view data) {
        while (!data.empty()) {
            int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
            if (n <= 0) {
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

  private:
    // Consumed bytes are dropped before appending, so the buffer holds only unread data; one
    // SSL_read brings at most 64 KiB and returns <= 0 when the peer closes or on error.
    bool fill() {
        if (start_ > 0) {
            buffer_.erase(0, start_);
            start_ = 0;
        }
        char chunk[64 * 1024];
        int n = SSL_read(ssl_, chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    SSL* ssl_;
    std::string buffer_;
    std::size_t start_ = 0;
};

// A malformed length ends the connection rather than the server.
std::optional<std::uint64_t> parse_number(const std::string& text, int base) {
    try {
        std::size_t used = 0;
        std::uint64_t value = std::stoull(text, &used, base);
        // stoull accepts a leading minus and wraps it to a huge value, so any '-' is refused.
        // Trailing text is allowed, so "1a;ext" in base 16 gives 26.
        if (used == 0 || text.find('-') != std::string::npos) {
            return std::nullopt;
        }
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

using Handler = std::function<ScriptedReply(const ReceivedRequest&)>;

// A route either serves queued scripted replies in order or calls handler; handler is set only
// when the queue is empty.
struct Route {
    std::deque<ScriptedReply> queue;
    Handler handler;
};

}  // namespace

// The first header of that name in arrival order wins; an absent header gives an empty string,
// which has_header tells apart from an empty value.
std::string ReceivedRequest::header(const std::string& lower_case_name) const {
    for (const auto& [name, value] : headers) {
        if (name == lower_case_name) {
            return value;
        }
    }
    return {};
}

bool ReceivedRequest::has_header(const std::string& lower_case_name) const {
    return std::ranges::any_of(headers,
                               [&](const auto& header) { return header.first == lower_case_name; });
}

struct TestBackend::Impl {
    Options options;
    SSL_CTX* ctx = nullptr;
    int listen_fd = -1;
    int port = 0;
    std::thread acceptor;

    // Guards stopping, routes, fallback, received, open_fds, workers and finished; it is mutable
    // so const accessors can lock it.
    mutable std::mutex mutex;
    std::condition_variable stopped_cv;
    bool stopping = false;
    std::map<std::pair<std::string, std::string>, Route> routes;
    Handler fallback;
    std::vector<ReceivedRequest> received;
    // Sockets of live connections, so stop can shut them down and wake workers blocked in a read.
    std::set<int> open_fds;
    // Every worker is joined, so that none is still ending (and OpenSSL still freeing its
    // per-thread state) when the server is gone. A worker that is done hands its own thread
    // over to `finished`, which the acceptor joins, so a long-running server keeps none.
    std::map<std::thread::id, std::thread> workers;
    std::vector<std::thread> finished;

    void start();
    void stop();
    void accept_loop();
    void serve(int fd);
    bool serve_one(Connection& connection);
    ScriptedReply reply_for(const ReceivedRequest& request);
    // Waits for duration or until the server stops; false when it stopped.
    bool pause(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex);
        return !stopped_cv.wait_for(lock, duration, [&] { return stopping; });
    }
};

void TestBackend::Impl::start() {
    // A client that hangs up while we write must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);

    ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) {
        throw std::runtime_error("test back-end: no TLS context");
    }
    // TLS 1.2 is the lowest version accepted; clients offering only older versions fail the
    // handshake.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(ctx, options.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, options.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("test back-end: cannot load " + options.cert_file);
    }

    listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname below then reads the port actually bound.
    address.sin_port = htons(static_cast<std::uint16_t>(options.port));
    if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd, 64) != 0) {
        int error = errno;
        ::close(listen_fd);
        throw std::runtime_error("test back-end: cannot listen on port " +
                                 std::to_string(options.port) + ": " + std::strerror(error));
    }
    socklen_t length = sizeof address;
    ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    // The acceptor starts only after port is known, so base_url is valid as soon as the
    // constructor returns.
    acceptor = std::thread([this] { accept_loop(); });
}

// The order matters: stopping is set and live sockets are shut down so blocked reads return;
// notify_all ends pauses; shutting down the listening socket makes accept4 fail so the acceptor
// sees stopping and returns.
void TestBackend::Impl::stop() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
        for (int fd : open_fds) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    stopped_cv.notify_all();
    if (listen_fd >= 0) {
        ::shutdown(listen_fd, SHUT_RDWR);
    }
    if (acceptor.joinable()) {
        acceptor.join();
    }
    // No new worker starts once the acceptor has ended.
    std::vector<std::thread> ended;
    {
        std::unique_lock lock(mutex);
        // Each worker removes itself from workers and notifies, so this wait ends when the last
        // connection is done.
        stopped_cv.wait(lock, [&] { return workers.empty(); });
        ended.swap(finished);
    }
    for (std::thread& worker : ended) {
        worker.join();
    }
    if (listen_fd >= 0) {
        ::close(listen_fd);
    }
    // Freed only after every worker has ended, because their SSL objects were made from ctx.
    SSL_CTX_free(ctx);
}

// Each pass, after accept4 returns, joins the workers that have ended since the last pass, so
// finished threads do not pile up in a server that runs for long.
void TestBackend::Impl::accept_loop() {
    for (;;) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        std::vector<std::thread> ended;
        std::unique_lock lock(mutex);
        ended.swap(finished);
        lock.unlock();
        for (std::thread& worker : ended) {
            worker.join();
        }
        lock.lock();
        // Checked after accept4, so a connection accepted while stopping is closed without being
        // served.
        if (stopping) {
            if (fd >= 0) {
                ::close(fd);
            }
            return;
        }
        if (fd < 0) {
            // A failed accept4 while not stopping is only retried.
            continue;
        }
        int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        open_fds.insert(fd);
        // Made under the lock, so it is in `workers` before it can look itself up there.
        std::thread worker([this, fd] { serve(fd); });
        const std::thread::id id = worker.get_id();
        workers.emplace(id, std::move(worker));
    }
}

// A failed handshake just closes the socket. A thread cannot join itself, so the worker moves its
// own std::thread into finished for the acceptor or stop to join.
void TestBackend::Impl::serve(int fd) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        Connection connection(ssl);
        while (serve_one(connection)) {
        }
    }
    // Freed before the socket is closed, since the SSL object still refers to fd.
    SSL_free(ssl);
    std::lock_guard lock(mutex);
    open_fds.erase(fd);
    ::close(fd);
    const auto self = workers.find(std::this_thread::get_id());
    finished.push_back(std::move(self->second));
    workers.erase(self);
    // Wakes stop, which waits for workers to become empty.
    stopped_cv.notify_all();
}

// Reads one request and answers it; false when the connection is to be closed.
bool TestBackend::Impl::serve_one(Connection& connection) {
    auto request_line = connection.line();
    if (!request_line) {
        return false;
    }
    ReceivedRequest request;
    // Splits at the first and the last space, so the target may itself contain spaces; the
    // protocol version after the last space is not checked.
    auto first_space = request_line->find(' ');
    auto second_space = request_line->rfind(' ');
    if (first_space == std::string::npos || second_space <= first_space) {
        return false;
    }
    request.method = request_line->substr(0, first_space);
    std::string target = request_line->substr(first_space + 1, second_space - first_space - 1);
    if (auto question = target.find('?'); question != std::string::npos) {
        request.path = target.substr(0, question);
        request.query = target.substr(question + 1);
    } else {
        request.path = target;
    }

    for (;;) {
        auto header_line = connection.line();
        if (!header_line) {
            return false;
        }
        if (header_line->empty()) {
            break;
        }
        auto colon = header_line->find(':');
        if (colon == std::string::npos) {
            return false;
        }
        std::string value = header_line->substr(colon + 1);
        // Only leading blanks are removed; trailing ones stay in the value as sent.
        value.erase(0, value.find_first_not_of(" \t") == std::string::npos
                           ? value.size()
                           : value.find_first_not_of(" \t"));
        // Names are lower-cased for lookup; values and order are kept as sent.
        request.headers.emplace_back(lower(header_line->substr(0, colon)), std::move(value));
    }

    // The interim 100 Continue is sent before the body is read, and only for that exact value,
    // compared case-insensitively.
    if (lower(request.header("expect")) == "100-continue" &&
        !connection.write("HTTP/1.1 100 Continue\r\n\r\n")) {
        return false;
    }
    bool stalled = false;
    // Counts every body byte in body_size and keeps at most keep_body_bytes. Reaching
    // stop_reading_after stalls until the server stops and drops the rest. Otherwise it pauses
    // each time the count crosses a multiple of read_piece: with read_piece 1000, going from 900
    // to 1100 crosses one and pauses once.
    auto keep = [&](std::string_view piece) {
        if (stalled) {
            return;
        }
        const std::uint64_t before = request.body_size;
        request.body_size += piece.size();
        if (request.body.size() < options.keep_body_bytes) {
            request.body.append(piece.substr(
                0, std::min(piece.size(), options.keep_body_bytes - request.body.size())));
        }
        if (request.body_size >= options.stop_reading_after) {
            stalled = true;
            pause(std::chrono::hours(24));
        } else if (options.read_piece > 0 &&
                   before / options.read_piece != request.body_size / options.read_piece) {
            pause(options.read_pause);
        }
    };
    // Chunked framing takes precedence over Content-Length; a request with neither is taken to
    // have no body.
    if (lower(request.header("transfer-encoding")) == "chunked") {
        for (;;) {
            auto size_line = connection.line();
            if (!size_line) {
                return false;
            }
            auto size = parse_number(*size_line, 16);
            if (!size) {
                return false;
            }
            // The last chunk may be followed by trailer lines; they are read and dropped up to the
            // empty line.
            if (*size == 0) {
                while (auto trailer = connection.line()) {
                    if (trailer->empty()) {
                        break;
                    }
                }
                break;
            }
            // The line() after the data consumes the CRLF that ends each chunk; its content is not
            // checked.
            if (!connection.read(*size, keep) || !connection.line()) {
                return false;
            }
        }
    } else if (request.has_header("content-length")) {
        auto length = parse_number(request.header("content-length"), 10);
        if (!length || !connection.read(*length, keep)) {
            return false;
        }
    }
    // A stalled request is never recorded or answered; the connection just closes.
    if (stalled) {
        return false;
    }

    // Recorded before the reply is chosen, so tests see a request even when it is never answered.
    if (options.record) {
        std::lock_guard lock(mutex);
        received.push_back(request);
    }
    ScriptedReply reply = reply_for(request);
    if (reply.never_answer) {
        pause(std::chrono::hours(24));
        return false;
    }
    // A delay cut short by stop closes the connection without a reply.
    if (reply.delay.count() > 0 && !pause(reply.delay)) {
        return false;
    }

    std::string head =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
    bool has_length = false;
    for (const auto& [name, value] : reply.headers) {
        has_length = has_length || lower(name) == "content-length";
        head.append(name).append(": ").append(value).append("\r\n");
    }
    // A Content-Length given in reply.headers is sent as it stands and none is added; otherwise
    // one is computed from body plus filler, and a chunked reply gets none from the server.
    if (reply.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    } else if (!has_length) {
        head +=
            "Content-Length: " + std::to_string(reply.body.size() + reply.filler_bytes) + "\r\n";
    }
    head += "\r\n";
    // Sends the head and the first half of the body, then closes; filler is not sent.
    if (reply.drop_mid_body) {
        connection.write(head + reply.body.substr(0, reply.body.size() / 2));
        return false;
    }
    // One piece of the body, framed as a chunk when the reply is chunked.
    auto send_piece = [&](std::string_view piece) {
        if (!reply.chunked) {
            return connection.write(piece);
        }
        char size_line[32];
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
        return connection.write(size_line) && connection.write(piece) && connection.write("\r\n");
    };
    // In a chunked reply the body is one chunk, skipped when empty because a zero-size chunk would
    // end the body.
    const bool sent = reply.chunked
                          ? connection.write(head) && (reply.body.empty() || send_piece(reply.body))
                          : connection.write(head + reply.body);
    if (!sent) {
        return false;
    }
    // Filler goes out in 64 KiB blocks, so the server holds one block however large the reply: 1
    // GiB is 16384 blocks.
    const std::string block(64 * 1024, reply.filler);
    for (std::uint64_t left = reply.filler_bytes; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        if (!send_piece(std::string_view(block).substr(0, n))) {
            return false;
        }
        left -= n;
    }
    if (reply.chunked && !connection.write("0\r\n\r\n")) {
        return false;
    }
    // The connection is kept for the next request unless the client asked to close it.
    return lower(request.header("connection")) != "close";
}

// Looks up the exact method and path. The handler is copied under the lock and called after it is
// released, so a handler may itself register routes, and a slow handler does not hold up other
// connections.
ScriptedReply TestBackend::Impl::reply_for(const ReceivedRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex);
        auto route = routes.find({request.method, request.path});
        if (route == routes.end()) {
            if (!fallback) {
                ScriptedReply not_found;
                not_found.status = 404;
                return not_found;
            }
            handler = fallback;
        } else if (route->second.handler) {
            handler = route->second.handler;
        } else {
            ScriptedReply reply = route->second.queue.front();
            // The last queued reply is never removed, so it repeats for every later request.
            if (route->second.queue.size() > 1) {
                route->second.queue.pop_front();
            }
            return reply;
        }
    }
    try {
        return handler(request);
    } catch (const std::exception& error) {
        ScriptedReply failed;
        failed.status = 500;
        failed.body = error.what();
        return failed;
    }
}

TestBackend::TestBackend() : TestBackend(Options{}) {}

TestBackend::TestBackend(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->start();
}

// Blocks until the acceptor and every connection thread have ended.
TestBackend::~TestBackend() {
    impl_->stop();
}

std::string TestBackend::base_url() const {
    return "https://localhost:" + std::to_string(impl_->port);
}

int TestBackend::port() const {
    return impl_->port;
}

// Switches the route to queued replies and appends one; replies are served in the order added.
void TestBackend::reply(const std::string& method, const std::string& path, ScriptedReply reply) {
    std::lock_guard lock(impl_->mutex);
    auto& route = impl_->routes[{method, path}];
    route.handler = nullptr;
    route.queue.push_back(std::move(reply));
}

// Replaces any queued replies, so the handler answers every request to this route.
void TestBackend::handle(const std::string& method, const std::string& path,
                         std::function<ScriptedReply(const ReceivedRequest&)> handler) {
    std::lock_guard lock(impl_->mutex);
    auto& route = impl_->routes[{method, path}];
    route.queue.clear();
    route.handler = std::move(handler);
}

void TestBackend::fallback(std::function<ScriptedReply(const ReceivedRequest&)> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->fallback = std::move(handler);
}

// Returns a copy taken under the lock, so callers can read it while connections are still being
// served.
std::vector<ReceivedRequest> TestBackend::received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

void TestBackend::clear_received() {
    std::lock_guard lock(impl_->mutex);
    impl_->received.clear();
}

// HALVOREN_DEV_CERT_FILE is a macro defined outside this file; the certificate path is fixed when
// the program is built.
std::string TestBackend::certificate_file() {
    return HALVOREN_DEV_CERT_FILE;
}

std::string TestBackend::key_file() {
    return HALVOREN_DEV_KEY_FILE;
}

}  // namespace halvoren::devtools

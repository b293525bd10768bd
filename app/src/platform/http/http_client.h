// A blocking HTTPS client: one per command call, dropped when the call ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json.h"
#include "platform/os/file.h"

namespace halvoren::platform::http {

enum class ErrorKind {
    Builder,   // "builder error": the request cannot be formed
    Request,   // "error sending request": no connection, TLS failure, no reply in time
    Redirect,  // "error following redirect"
    Body,      // "request or response body error"
    Decode,    // "error decoding response body"
};

struct Error {
    ErrorKind kind = ErrorKind::Request;
    std::string url;  // set for the kinds that name the request's URL
    // The phrase for the kind, then " for url ({url})" when the error names the URL.
    std::string text() const;
};

// The most of a reply body that is ever read; a longer one is a Body error, and reading it
// stops there (one that announces more than this is not read at all).
inline constexpr std::size_t max_body_bytes = 16 * 1024 * 1024;

struct ClientOptions {
    // Bounds the wait for the final reply's status and headers, redirects included (one
    // deadline for all hops), and again the read of its body. For a request with a file
    // part the wait starts once the file is sent.
    std::chrono::milliseconds timeout{30'000};
    // Sending a file part takes as long as the link needs, so it is bounded by progress
    // instead: it fails when no byte of it has been accepted for this long.
    std::chrono::milliseconds upload_stall_limit{60'000};
    // A PEM file trusted besides the system store; empty for none.
    std::string extra_ca_file;
};

// A file sent as the one part of a multipart/form-data body, streamed from disk.
struct FilePart {
    std::string field_name;
    std::string file_name;
    std::string content_type;
    // Read from offset 0 to its size; the caller keeps it open until the send is over.
    const os::ReadableFile* file = nullptr;
};

struct Request {
    std::string method = "GET";
    std::string url;  // the whole URL; query parameters are appended to it
    std::vector<std::pair<std::string, std::string>> query;
    std::optional<std::string> bearer_token;  // sent as "Authorization: Bearer {token}"
    std::optional<std::string> json_body;     // sent with "Content-Type: application/json"
    std::optional<FilePart> file_part;
    // Most callers never read the body of a reply whose status is not 2xx: the client
    // stops reading it. Callers that quote such a body in their error text set this.
    bool keep_body_on_failure = false;
};

class Response {
  public:
    int status() const { return status_; }
    bool success() const { return status_ >= 200 && status_ <= 299; }
    // The header's value (first of that name, case-insensitive), if sent.
    std::optional<std::string> header(std::string_view name) const;
    // The whole body as one JSON value. Invalid JSON, or a read that ran past the time-out, is
    // a Decode error; a body cut off by the peer, or longer than max_body_bytes, a Body error.
    std::expected<json::Value, Error> json() const;
    // The whole body decoded as text (byte-order mark, else the Content-Type charset,
    // else UTF-8; malformed sequences become U+FFFD). A body cut off by the peer, or longer
    // than max_body_bytes, is a Body error, one whose read ran past the time-out a Decode
    // error.
    std::expected<std::string, Error> text() const;

  private:
    friend class Client;
    Error body_error() const;
    int status_ = 0;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string body_;
    bool body_failed_ = false;
    bool body_timed_out_ = false;  // the failure was the time-out, not a hang-up
};

class Client {
  public:
    static std::expected<Client, Error> build(ClientOptions options);
    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();

    // Sends the request and waits for the reply's status and headers (and its body).
    std::expected<Response, Error> send(const Request& request);

  private:
    struct Impl;
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvoren::platform::http

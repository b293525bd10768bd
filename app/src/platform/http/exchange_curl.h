// What one curl transfer sees, and the callbacks through which curl tells it.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/http/header_fields.h"
#include "platform/http/http_client.h"

namespace halvoren::platform::http {

using Clock = std::chrono::steady_clock;

struct Exchange {
    const Request* request = nullptr;
    std::chrono::milliseconds timeout{};
    std::chrono::milliseconds upload_stall_limit{};
    // The deadline of the reply's status and headers, shared by the hops of a redirect; an
    // upload's is set once its last byte is sent.
    Clock::time_point reply_deadline = Clock::now();
    Clock::time_point body_deadline = Clock::now();  // set when the headers end

    // While a file part is being sent: how much of it has been accepted, and when the last
    // of it was.
    bool uploading = false;
    curl_off_t uploaded = 0;
    Clock::time_point upload_progress = Clock::now();

    int status = 0;
    HeaderFields headers;
    bool headers_done = false;
    bool left_unread = false;  // we stopped the body on purpose
    bool timed_out = false;
    bool too_large = false;  // the body ran, or would run, past max_body_bytes
    std::string body;

    // The file part's read position.
    std::uint64_t offset = 0;

    bool wants_body() const;
};

// Each is given the Exchange as its user pointer. curl is C, so nothing may unwind through
// it: a callback that fails in any way (memory included) stops the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user);
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user);
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t upload_total, curl_off_t uploaded);
std::size_t on_file_read(char* buffer, std::size_t size, std::size_t count, void* user);
int on_file_seek(void* user, curl_off_t offset, int origin);

}  // namespace halvoren::platform::http

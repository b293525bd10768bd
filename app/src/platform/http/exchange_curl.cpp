#include "platform/http/exchange_curl.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace halvoren::platform::http {

bool Exchange::wants_body() const {
    if (is_followed_redirect(status) && find_header(headers, "location")) {
        return false;
    }
    return (status >= 200 && status <= 299) || request->keep_body_on_failure;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) try {
    auto& exchange = *static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    std::size_t length = line.size();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        // Each status line begins a reply of its own: only the last one's headers and body
        // are the reply, and its wait is the reply's, not a body's.
        exchange.headers_done = false;
        exchange.too_large = false;
        exchange.body.clear();
        auto space = line.find(' ');
        exchange.status = 0;
        if (space != std::string_view::npos) {
            for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9';
                 ++i) {
                exchange.status = exchange.status * 10 + (line[i] - '0');
            }
        }
        exchange.headers.clear();
        return length;
    }
    if (line.empty()) {
        // An interim reply (100 Continue) is followed by the real one.
        if (exchange.status >= 100 && exchange.status <= 199) {
            return length;
        }
        exchange.headers_done = true;
        exchange.body_deadline = Clock::now() + exchange.timeout;
        if (exchange.uploading) {
            // Answered before the whole file was sent: the upload ends here.
            exchange.uploading = false;
            exchange.reply_deadline = exchange.body_deadline;
        }
        if (!exchange.wants_body()) {
            exchange.left_unread = true;
            return 0;  // stops the transfer: the body is never read
        }
        // A length given up front saves the growing copies: the buffer is taken once, and
        // never beyond the limit.
        if (auto declared = find_header(exchange.headers, "content-length")) {
            auto bytes = content_length(*declared);
            if (bytes && *bytes > max_body_bytes) {
                exchange.too_large = true;
                return 0;
            }
            if (bytes) {
                exchange.body.reserve(static_cast<std::size_t>(*bytes));
            }
        }
        return length;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        exchange.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return length;
} catch (...) {
    return 0;  // stops the transfer
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) try {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    if (n > max_body_bytes - exchange.body.size()) {
        exchange.too_large = true;
        std::string().swap(exchange.body);
        return 0;  // stops the transfer
    }
    if (exchange.body.capacity() - exchange.body.size() < n) {
        // Of unknown length (chunked, or until the peer closes): room for the most it may
        // be, taken once. Pages count only once written, and no growing copy ever holds
        // the old buffer and the new one at the same time.
        exchange.body.reserve(max_body_bytes);
    }
    exchange.body.append(data, n);
    return n;
} catch (...) {
    return 0;  // stops the transfer
}

// curl's own time-out covers the whole transfer; ours bounds the wait for the headers
// (over every hop of a redirect) and, anew, the read of the body. A file part is bounded by
// its progress while it is sent, and the wait for the headers starts after its last byte.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t upload_total, curl_off_t uploaded) {
    auto& exchange = *static_cast<Exchange*>(user);
    const auto now = Clock::now();
    bool late = false;
    if (exchange.headers_done) {
        late = now > exchange.body_deadline;
    } else if (exchange.uploading) {
        if (uploaded > exchange.uploaded) {
            exchange.uploaded = uploaded;
            exchange.upload_progress = now;
        }
        if (upload_total > 0 && uploaded >= upload_total) {
            exchange.uploading = false;
            exchange.reply_deadline = now + exchange.timeout;
        } else {
            late = now - exchange.upload_progress > exchange.upload_stall_limit;
        }
    } else {
        late = now > exchange.reply_deadline;
    }
    if (late) {
        exchange.timed_out = true;
        return 1;
    }
    return 0;
}

std::size_t on_file_read(char* buffer, std::size_t size, std::size_t count, void* user) try {
    auto& exchange = *static_cast<Exchange*>(user);
    const os::ReadableFile& file = *exchange.request->file_part->file;
    const std::uint64_t left = file.size() - std::min(file.size(), exchange.offset);
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size * count, left));
    if (want == 0) {
        return 0;
    }
    const auto got = file.read_at(exchange.offset, buffer, want);
    if (!got || *got == 0) {
        // A file that shrank or cannot be read: the declared length can no longer be met.
        return CURL_READFUNC_ABORT;
    }
    exchange.offset += *got;
    return *got;
} catch (...) {
    return CURL_READFUNC_ABORT;
}

int on_file_seek(void* user, curl_off_t offset, int origin) {
    auto& exchange = *static_cast<Exchange*>(user);
    if (origin != SEEK_SET || offset < 0) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    exchange.offset = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

}  // namespace halvoren::platform::http

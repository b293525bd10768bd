// The client over libcurl. Redirects are followed here rather than by curl, so that the
// final reply is known when its headers end (a non-2xx body can then be left unread) and
// so that the credential never goes to another origin.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/http/http_client.h"
#include "platform/http/text_decoding.h"

namespace halvoren::platform::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int max_redirects = 10;

const char* phrase(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Builder:
            return "builder error";
        case ErrorKind::Request:
            return "error sending request";
        case ErrorKind::Redirect:
            return "error following redirect";
        case ErrorKind::Body:
            return "request or response body error";
        case ErrorKind::Decode:
            return "error decoding response body";
    }
    return "error";
}

Error builder_error() {
    return Error{.kind = ErrorKind::Builder, .url = {}};
}

// The one place where curl's outcome before a reply's headers becomes one of our kinds.
ErrorKind kind_before_headers(CURLcode code) {
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_FUNCTION_ARGUMENT:
            return ErrorKind::Builder;
        case CURLE_TOO_MANY_REDIRECTS:
            return ErrorKind::Redirect;
        default:
            // No connection, name look-up, TLS, time-out, a hang-up before the reply.
            return ErrorKind::Request;
    }
}

// Tab is allowed; the other C0 controls and DEL cannot stand in a header value.
bool valid_header_value(std::string_view value) {
    return std::ranges::none_of(
        value, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

struct UrlHandle {
    CURLU* handle = curl_url();
    UrlHandle() = default;
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;
    ~UrlHandle() { curl_url_cleanup(handle); }

    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
        char* text = nullptr;
        if (curl_url_get(handle, part, &text, flags) != CURLUE_OK) {
            return std::nullopt;
        }
        std::string result(text);
        curl_free(text);
        return result;
    }
};

// Bytes that can never stand raw in a request line (blanks, controls, quotes, angle and
// curly brackets, backquotes, non-ASCII) are percent-encoded, as browsers do; a path piece
// such as a job id then arrives whole instead of breaking the request.
std::string encode_unsafe_bytes(std::string_view url) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(url.size());
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
            c == '}') {
            result += '%';
            result += hex[c >> 4];
            result += hex[c & 15];
        } else {
            result += static_cast<char>(c);
        }
    }
    return result;
}

// The URL as sent, or nullopt when it cannot be used: not https, no host.
std::optional<std::string> request_url(const Request& request) {
    UrlHandle url;
    std::string encoded = encode_unsafe_bytes(request.url);
    if (url.handle == nullptr || curl_url_set(url.handle, CURLUPART_URL, encoded.c_str(),
                                              CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    for (const auto& [name, value] : request.query) {
        std::string pair = name + "=" + value;
        if (curl_url_set(url.handle, CURLUPART_QUERY, pair.c_str(),
                         CURLU_APPENDQUERY | CURLU_URLENCODE) != CURLUE_OK) {
            return std::nullopt;
        }
    }
    auto scheme = url.get(CURLUPART_SCHEME);
    if (!scheme || *scheme != "https" || !url.get(CURLUPART_HOST)) {
        return std::nullopt;
    }
    return url.get(CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
}

struct Origin {
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const UrlHandle& url) {
    auto host = url.get(CURLUPART_HOST);
    auto port = url.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!host || !port) {
        return std::nullopt;
    }
    return Origin{ascii_lower(*host), *port};
}

bool is_followed_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A Content-Length value, when it is one plain decimal number.
std::optional<std::uint64_t> content_length(std::string_view text) {
    if (text.empty() || text.size() > 19) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// What one perform saw.
struct Exchange {
    const Request* request = nullptr;
    std::chrono::milliseconds timeout{};
    // Until the headers: the deadline of the whole request, shared by its redirects. Then
    // the body's own.
    Clock::time_point deadline = Clock::now();

    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    bool headers_done = false;
    bool left_unread = false;  // we stopped the body on purpose
    bool timed_out = false;
    bool too_large = false;  // the body ran, or would run, past max_body_bytes
    std::string body;

    // The file part's read position.
    std::uint64_t offset = 0;

    std::optional<std::string> header(std::string_view name) const {
        std::string wanted = ascii_lower(name);
        for (const auto& [key, value] : headers) {
            if (ascii_lower(key) == wanted) {
                return value;
            }
        }
        return std::nullopt;
    }

    bool wants_body() const {
        if (is_followed_redirect(status) && header("location")) {
            return false;
        }
        return (status >= 200 && status <= 299) || request->keep_body_on_failure;
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    std::size_t length = line.size();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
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
        exchange.deadline = Clock::now() + exchange.timeout;
        if (!exchange.wants_body()) {
            exchange.left_unread = true;
            return 0;  // stops the transfer: the body is never read
        }
        // A length given up front saves the growing copies: the buffer is taken once, and
        // never beyond the limit.
        if (auto declared = exchange.header("content-length")) {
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
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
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
}

// curl's own time-out covers the whole transfer; ours bounds the wait for the headers
// (over every hop of a redirect) and, anew, the read of the body.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& exchange = *static_cast<Exchange*>(user);
    if (Clock::now() > exchange.deadline) {
        exchange.timed_out = true;
        return 1;
    }
    return 0;
}

std::size_t on_file_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const FilePart& part = *exchange.request->file_part;
    std::uint64_t left = part.size - std::min(part.size, exchange.offset);
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size * count, left));
    if (want == 0) {
        return 0;
    }
    ssize_t got;
    do {
        got = ::pread(part.fd, buffer, want, static_cast<off_t>(exchange.offset));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        // A file that shrank or cannot be read: the declared length can no longer be met.
        return CURL_READFUNC_ABORT;
    }
    exchange.offset += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
}

int on_file_seek(void* user, curl_off_t offset, int origin) {
    auto& exchange = *static_cast<Exchange*>(user);
    if (origin != SEEK_SET || offset < 0) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    exchange.offset = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

struct HeaderList {
    curl_slist* list = nullptr;
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown == nullptr) {
            return false;
        }
        list = grown;
        return true;
    }
};

struct MimeForm {
    curl_mime* mime = nullptr;
    MimeForm() = default;
    MimeForm(const MimeForm&) = delete;
    MimeForm& operator=(const MimeForm&) = delete;
    ~MimeForm() { curl_mime_free(mime); }
};

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string Error::text() const {
    std::string result = phrase(kind);
    if (!url.empty()) {
        result += " for url (" + url + ")";
    }
    return result;
}

std::optional<std::string> Response::header(std::string_view name) const {
    std::string wanted = ascii_lower(name);
    for (const auto& [key, value] : headers_) {
        if (ascii_lower(key) == wanted) {
            return value;
        }
    }
    return std::nullopt;
}

Error Response::body_error() const {
    return Error{.kind = body_timed_out_ ? ErrorKind::Decode : ErrorKind::Body, .url = {}};
}

std::expected<json::Value, Error> Response::json() const {
    if (body_failed_) {
        return std::unexpected(body_error());
    }
    auto value = json::parse(body_);
    if (!value) {
        return std::unexpected(Error{.kind = ErrorKind::Decode, .url = {}});
    }
    return std::move(*value);
}

std::expected<std::string, Error> Response::text() const {
    if (body_failed_) {
        return std::unexpected(body_error());
    }
    auto content_type = header("content-type");
    return decode_text(
        body_, content_type ? std::optional<std::string_view>(*content_type) : std::nullopt);
}

struct Client::Impl {
    CURL* easy = nullptr;
    ClientOptions options;

    ~Impl() { curl_easy_cleanup(easy); }

    // One exchange without following redirects; its headers are due by deadline.
    std::expected<Response, Error> perform(const Request& request, const std::string& url,
                                           bool with_credential, Clock::time_point deadline);
};

std::expected<Response, Error> Client::Impl::perform(const Request& request, const std::string& url,
                                                     bool with_credential,
                                                     Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
        // The earlier hops of a redirect used up the time-out.
        return std::unexpected(Error{.kind = ErrorKind::Request, .url = url});
    }
    curl_easy_reset(easy);  // keeps the open connections of this client
    Exchange exchange;
    exchange.request = &request;
    exchange.timeout = options.timeout;
    exchange.deadline = deadline;

    HeaderList headers;
    MimeForm form;
    bool ok = headers.add("Expect:");
    if (with_credential && request.bearer_token) {
        ok = ok && headers.add("Authorization: Bearer " + *request.bearer_token);
    }
    if (request.json_body && !request.file_part) {
        ok = ok && headers.add("Content-Type: application/json");
    } else if (!request.file_part && request.method == "POST") {
        // curl would label an empty POST as a form.
        ok = ok && headers.add("Content-Type:");
    }
    if (!ok) {
        return std::unexpected(builder_error());
    }

    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // The hashed folder is read certificate by certificate as needed; loading the whole
    // bundle file instead costs many times a request on every command.
    curl_easy_setopt(easy, CURLOPT_CAPATH, "/etc/ssl/certs");
    curl_easy_setopt(easy, CURLOPT_CAINFO,
                     options.extra_ca_file.empty() ? nullptr : options.extra_ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &exchange);

    if (request.file_part) {
        const FilePart& part = *request.file_part;
        form.mime = curl_mime_init(easy);
        curl_mimepart* mime_part = form.mime ? curl_mime_addpart(form.mime) : nullptr;
        if (mime_part == nullptr || curl_mime_name(mime_part, part.field_name.c_str()) ||
            curl_mime_filename(mime_part, part.file_name.c_str()) ||
            curl_mime_type(mime_part, part.content_type.c_str()) ||
            curl_mime_data_cb(mime_part, static_cast<curl_off_t>(part.size), on_file_read,
                              on_file_seek, nullptr, &exchange)) {
            return std::unexpected(builder_error());
        }
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, form.mime);
    } else if (request.json_body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.json_body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.json_body->data());
    } else if (request.method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    }
    if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" && request.method != "POST") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET" && (request.json_body || request.file_part)) {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET");
    }

    CURLcode code = curl_easy_perform(easy);

    if (code != CURLE_OK && !exchange.headers_done) {
        return std::unexpected(Error{.kind = kind_before_headers(code), .url = url});
    }
    Response response;
    response.status_ = exchange.status;
    response.headers_ = std::move(exchange.headers);
    if (exchange.left_unread) {
        return response;
    }
    // The headers came, the body did not come whole: a hang-up, the time-out, or too much.
    response.body_failed_ = code != CURLE_OK || exchange.too_large;
    response.body_timed_out_ = response.body_failed_ && exchange.timed_out && !exchange.too_large;
    response.body_ = std::move(exchange.body);
    return response;
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::expected<Client, Error> Client::build(ClientOptions options) {
    global_init();
    auto impl = std::make_unique<Impl>();
    impl->easy = curl_easy_init();
    if (impl->easy == nullptr) {
        return std::unexpected(builder_error());
    }
    impl->options = std::move(options);
    return Client(std::move(impl));
}

std::expected<Response, Error> Client::send(const Request& request) {
    if (request.bearer_token && !valid_header_value(*request.bearer_token)) {
        return std::unexpected(builder_error());
    }
    auto first_url = request_url(request);
    if (!first_url) {
        return std::unexpected(builder_error());
    }

    Request current = request;
    current.query.clear();
    std::string url = *first_url;
    UrlHandle start;
    curl_url_set(start.handle, CURLUPART_URL, url.c_str(), 0);
    const std::optional<Origin> first_origin = origin_of(start);
    bool with_credential = true;
    const Clock::time_point deadline = Clock::now() + impl_->options.timeout;

    for (int redirects = 0;; ++redirects) {
        auto response = impl_->perform(current, url, with_credential, deadline);
        if (!response || !is_followed_redirect(response->status())) {
            return response;
        }
        auto location = response->header("location");
        if (!location) {
            return response;
        }
        auto redirect_error = [&] {
            return std::unexpected(Error{.kind = ErrorKind::Redirect, .url = url});
        };
        if (redirects == max_redirects) {
            return redirect_error();
        }
        UrlHandle next;
        if (curl_url_set(next.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
            curl_url_set(next.handle, CURLUPART_URL, location->c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                CURLUE_OK) {
            return redirect_error();
        }
        auto scheme = next.get(CURLUPART_SCHEME);
        auto next_url = next.get(CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
        if (!scheme || *scheme != "https" || !next_url) {
            return redirect_error();
        }
        // The credential belongs to the origin it was issued for.
        if (origin_of(next) != first_origin) {
            with_credential = false;
        }
        int status = response->status();
        if (status == 303 || ((status == 301 || status == 302) && current.method == "POST")) {
            if (current.method != "HEAD") {
                current.method = "GET";
            }
            current.json_body.reset();
            current.file_part.reset();
        }
        url = *next_url;
    }
}

}  // namespace halvoren::platform::http

// One request and its reply on the client's easy handle, without following redirects.
#include "platform/http/client_curl.h"
#include "platform/http/trust_curl.h"

namespace halvoren::platform::http {
namespace {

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

// Owns the header list curl reads; copying is deleted so the list is freed once, and add keeps the
// old list when appending fails so it is still freed.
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

// Owns the multipart form for one perform and frees it once curl is done with it.
struct MimeForm {
    curl_mime* mime = nullptr;
    MimeForm() = default;
    MimeForm(const MimeForm&) = delete;
    MimeForm& operator=(const MimeForm&) = delete;
    ~MimeForm() { curl_mime_free(mime); }
};

}  // namespace

std::expected<Response, Error> Client::Impl::perform(const Request& request, const std::string& url,
                                                     bool with_credential,
                                                     Clock::time_point& deadline) {
    const bool upload = request.file_part.has_value();
    // Rounded up, so a deadline 0.3 ms away still leaves 1 ms rather than 0.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // An upload's reply deadline starts only after its last byte, so its connect time-out is the
    // full time-out, not what earlier hops left.
    if (upload) {
        left = options.timeout;
    } else if (left.count() <= 0) {
        // The earlier hops of a redirect used up the time-out.
        return std::unexpected(Error{.kind = ErrorKind::Request, .url = url});
    }
    // Every option below is set anew for each hop, so one hop's method, body or callbacks never
    // carry over to the next.
    curl_easy_reset(easy);  // keeps the open connections of this client
    Exchange exchange;
    exchange.request = &request;
    exchange.timeout = options.timeout;
    exchange.upload_stall_limit = options.upload_stall_limit;
    exchange.reply_deadline = deadline;
    exchange.uploading = upload;

    HeaderList headers;
    MimeForm form;
    // An empty Expect header stops curl from waiting for 100 Continue before it sends a body.
    bool ok = headers.add("Expect:");
    if (with_credential && request.bearer_token) {
        ok = ok && headers.add("Authorization: Bearer " + *request.bearer_token);
    }
    // A file part wins over a JSON body here and where the body is chosen below; the form supplies
    // its own Content-Type.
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
    // Only the connect phase uses a curl time-out; the header wait, the body read and upload
    // stalls are enforced by on_progress aborting the transfer.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    set_up_trust(easy, options.extra_ca_file);
    // Through a proxy the tunnel's CONNECT reply comes first: it is the proxy's answer,
    // not the back-end's, and a tunnel it refuses is a failure to send.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
    // Without this on_progress is never called and none of the deadlines apply.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &exchange);

    if (request.file_part) {
        const FilePart& part = *request.file_part;
        form.mime = curl_mime_init(easy);
        curl_mimepart* mime_part = form.mime ? curl_mime_addpart(form.mime) : nullptr;
        // Each curl_mime_* call returns non-zero on failure, so the chain stops at the first one.
        // The declared size is the file's size now; on_file_read aborts if the file can no longer
        // supply it.
        if (mime_part == nullptr || curl_mime_name(mime_part, part.field_name.c_str()) ||
            curl_mime_filename(mime_part, part.file_name.c_str()) ||
            curl_mime_type(mime_part, part.content_type.c_str()) ||
            curl_mime_data_cb(mime_part, static_cast<curl_off_t>(part.file->size()), on_file_read,
                              on_file_seek, nullptr, &exchange)) {
            return std::unexpected(builder_error());
        }
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, form.mime);
    } else if (request.json_body) {
        // The explicit size spares curl a strlen; curl sends from json_body's own buffer, so the
        // request must outlive the perform.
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
        // Giving a body switches curl to POST, so GET has to be set back explicitly.
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET");
    }

    CURLcode code = curl_easy_perform(easy);
    // For an upload this is the deadline set once the file was sent or answered, which the later
    // hops share.
    deadline = exchange.reply_deadline;

    // A failure before the headers ended produced no reply, so it becomes an error; once
    // headers_done is set the reply is returned and only its body may be marked failed.
    if (code != CURLE_OK && !exchange.headers_done) {
        return std::unexpected(Error{.kind = kind_before_headers(code), .url = url});
    }
    Response response;
    response.status_ = exchange.status;
    response.headers_ = std::move(exchange.headers);
    // The body was stopped on purpose, so the non-OK code is no failure and the body stays empty.
    if (exchange.left_unread) {
        return response;
    }
    // The headers came, the body did not come whole: a hang-up, the time-out, or too much.
    response.body_failed_ = code != CURLE_OK || exchange.too_large;
    // A body cut by the time-out is marked timed out, a Decode error; an oversize one never is,
    // even if time also ran out.
    response.body_timed_out_ = response.body_failed_ && exchange.timed_out && !exchange.too_large;
    response.body_ = std::move(exchange.body);
    return response;
}

}  // namespace halvoren::platform::http

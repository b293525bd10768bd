// The client over libcurl. Redirects are followed here rather than by curl, so that the
// final reply is known when its headers end (a non-2xx body can then be left unread) and
// so that the credential never goes to another origin.
#include <mutex>

#include "platform/http/client_curl.h"
#include "platform/http/header_fields.h"
#include "platform/http/url_curl.h"

namespace halvoren::platform::http {
namespace {

constexpr int max_redirects = 10;

// curl_global_init must run once per process before any easy handle is made; call_once keeps
// concurrent builds from racing it.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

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

    // A working copy: redirects may rewrite its method and drop its body, and its query already
    // sits in first_url.
    Request current = request;
    current.query.clear();
    std::string url = *first_url;
    UrlHandle start;
    curl_url_set(start.handle, CURLUPART_URL, url.c_str(), 0);
    const std::optional<Origin> first_origin = origin_of(start);
    bool with_credential = true;
    // One deadline for every hop: perform reads it and writes back the one still due, which a file
    // upload moves forward.
    Clock::time_point deadline = Clock::now() + impl_->options.timeout;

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
        // redirects counts those already followed, so ten are followed and an eleventh redirect
        // reply fails.
        if (redirects == max_redirects) {
            return redirect_error();
        }
        UrlHandle next;
        // The current URL is set first so that a relative Location resolves against it; an
        // unsupported scheme is let through to fail the https check below.
        if (curl_url_set(next.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
            curl_url_set(next.handle, CURLUPART_URL, location->c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                CURLUE_OK) {
            return redirect_error();
        }
        auto scheme = next.get(CURLUPART_SCHEME);
        // CURLU_NO_DEFAULT_PORT drops an explicit :443 from the URL that is sent.
        auto next_url = next.get(CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
        if (!scheme || *scheme != "https" || !next_url) {
            return redirect_error();
        }
        // The credential belongs to the origin it was issued for.
        if (origin_of(next) != first_origin) {
            // Once dropped, the credential stays dropped, even if a later hop returns to the first
            // origin.
            with_credential = false;
        }
        int status = response->status();
        // 303 turns any method but HEAD into GET, and 301 or 302 do so only for POST, dropping the
        // body; 307 and 308 resend the same method and body. E.g. a POST answered 302 is followed
        // with a bodiless GET.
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

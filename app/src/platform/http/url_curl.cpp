/*
 * Builds the URL a request is sent to, and the origin a URL names, both read back from curl's own
 * parse. UrlHandle owns one curl URL handle, and its get copies a part out and frees curl's
 * string.
 */
#include "platform/http/url_curl.h"

#include "platform/http/text_decoding.h"
#include "platform/http/url.h"

namespace halvoren::platform::http {

std::optional<std::string> UrlHandle::get(CURLUPart part, unsigned flags) const {
    char* text = nullptr;
    if (curl_url_get(handle, part, &text, flags) != CURLUE_OK) {
        return std::nullopt;
    }
    std::string result(text);
    curl_free(text);
    return result;
}

std::optional<std::string> request_url(const Request& request) {
    UrlHandle url;
    // Unsafe bytes are escaped first so that curl's parser accepts a URL that holds blanks or
    // non-ASCII bytes.
    std::string encoded = encode_unsafe_bytes(request.url);
    if (url.handle == nullptr || curl_url_set(url.handle, CURLUPART_URL, encoded.c_str(),
                                              CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    for (const auto& [name, value] : request.query) {
        std::string pair = name;
        pair.append("=").append(value);
        // Each pair is added after any query already there, joined by '&', with curl encoding what
        // the pair needs.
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

std::optional<Origin> origin_of(const UrlHandle& url) {
    auto host = url.get(CURLUPART_HOST);
    auto port = url.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!host || !port) {
        return std::nullopt;
    }
    return Origin{ascii_lower(*host), *port};
}

}  // namespace halvoren::platform::http

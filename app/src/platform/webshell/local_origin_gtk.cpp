// Serves the embedded front-end under halvoren://localhost/.
#include <string>

#include "platform/webshell/access.h"
#include "platform/webshell/app_gtk.h"
#include "platform/webshell/callback_guard_glib.h"

namespace halvoren::platform::webshell {

namespace {

// The path of a request address, without its query or fragment, still percent-encoded.
std::string request_path(std::string_view uri) {
    const std::size_t authority = uri.find("//");
    if (authority == std::string_view::npos) {
        return "/";
    }
    std::string_view rest = uri.substr(authority + 2);
    const std::size_t path_start = rest.find_first_of("/?#");
    if (path_start == std::string_view::npos || rest[path_start] != '/') {
        return "/";
    }
    rest = rest.substr(path_start);
    return std::string(rest.substr(0, rest.find_first_of("?#")));
}

void fail(WebKitURISchemeRequest* request, const char* message) {
    // Every failure reaches WebKit as not found, whatever its cause.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Answers the request with its file; otherwise leaves it open and says why.
const char* respond(WebKitURISchemeRequest* request, const AssetTable& assets) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Only the local origin is served; every other address is left to fail.
    if (uri == nullptr || !is_local_origin(uri)) {
        return "no such origin";
    }
    // resolve_asset receives the path still percent-encoded.
    const Asset* asset = resolve_asset(assets, request_path(uri));
    if (asset == nullptr) {
        return "the program carries no page";
    }
    auto bytes = decompress(*asset);
    if (!bytes) {
        return "a file of the program is damaged";
    }
    const auto size = static_cast<gint64>(bytes->size());
    // The decompressed bytes move to the heap and are deleted by the GBytes free function when the
    // last reference goes. The stream and the response keep that reference alive past this
    // function.
    auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
    GBytes* body = g_bytes_new_with_free_func(
        owned->data(), owned->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    // The stream holds its own reference, so this one is dropped at once; the same happens to the
    // stream once the response holds it.
    g_bytes_unref(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    const std::string type(media_type(asset->path));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    return nullptr;
}

void serve(WebKitURISchemeRequest* request, gpointer data) noexcept {
    const char* failure = "the page could not be served";
    // Every request is finished once, even when serving it throws, or the load never ends.
    run_guarded("local page",
                [&] { failure = respond(request, *static_cast<const AssetTable*>(data)); });
    // A null result means the request was finished with a response; any text, including the
    // default that a throw leaves behind, finishes it with that error.
    if (failure != nullptr) {
        fail(request, failure);
    }
}

}  // namespace

void register_local_origin(WebKitWebContext* context, const AssetTable& assets) {
    const std::string scheme(local_scheme);
    // The table is passed by address with no destroy function, so it must outlive the context.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                           const_cast<AssetTable*>(&assets), nullptr);
    // Module scripts need a secure origin whose loads go through CORS checks.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace halvoren::platform::webshell

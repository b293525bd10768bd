/*
 * Looks up a request path in the asset table, inflates an entry's Brotli stream and picks a media
 * type by extension. resolve_asset normalises the path and tries several candidates in turn, then
 * falls back to index.html, so unknown paths are served the main page. decompress checks its
 * output against the size the table records.
 */
#include "platform/webshell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/http/url.h"

namespace halvoren::platform::webshell {

namespace http = platform::http;

namespace {

// Linear scan by exact path; the first entry with that path wins.
const Asset* find_exact(const AssetTable& table, std::string_view path) {
    const auto it = std::find_if(table.files.begin(), table.files.end(),
                                 [&](const Asset& asset) { return asset.path == path; });
    return it == table.files.end() ? nullptr : &*it;
}

}  // namespace

const Asset* resolve_asset(const AssetTable& table, std::string_view request_path) {
    if (request_path.ends_with('/')) {
        request_path.remove_suffix(1);
    }
    // A malformed escape stays as written: it simply names no file of the table.
    std::string path = http::percent_decode(request_path);
    if (path.starts_with('/')) {
        path.erase(0, 1);
    }
    // An empty path, as in a request for "/" or "", names the index page.
    if (path.empty()) {
        path = "index.html";
    }
    const std::string key = "/" + path;
    // For "/settings/" the path becomes "settings", and the order tried is "/settings",
    // "/settings.html", "/settings/index.html".
    for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
        if (const Asset* asset = find_exact(table, candidate)) {
            return asset;
        }
    }
    return find_exact(table, "/index.html");
}

std::optional<std::vector<std::uint8_t>> decompress(const Asset& asset) {
    // One byte of room beyond the recorded size tells a longer stream from an exact one.
    std::vector<std::uint8_t> out(asset.size + 1);
    std::size_t decoded = out.size();
    const BrotliDecoderResult result = BrotliDecoderDecompress(
        asset.compressed.size(), asset.compressed.data(), &decoded, out.data());
    // A stream longer than size + 1 bytes does not decode successfully, and one that ends short of
    // size, or runs one byte over it, fails the size check.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
        return std::nullopt;
    }
    out.resize(decoded);
    return out;
}

std::string_view media_type(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
    }};
    // Suffixes match case-sensitively in table order, so "LOGO.PNG" falls through to
    // application/octet-stream.
    for (const auto& [extension, type] : types) {
        if (path.ends_with(extension)) {
            return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace halvoren::platform::webshell

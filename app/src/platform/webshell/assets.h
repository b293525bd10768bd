// The front-end's files as the program carries them: Brotli streams keyed by URL path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvoren::platform::webshell {

struct Asset {
    std::string_view path;                     // URL path with the leading slash
    std::span<const std::uint8_t> compressed;  // one complete Brotli stream
    std::size_t size = 0;                      // bytes once decompressed
};

struct AssetTable {
    std::span<const Asset> files;
    // Content-security hash sources for every page, and per HTML file (none).
    std::span<const std::string_view> script_hash_sources;
    std::span<const std::string_view> html_hash_sources;
};

// The entry a request path names: one trailing slash dropped, percent-escapes decoded,
// the leading slash dropped (empty means index.html); then ".html", then "/index.html"
// appended; at last index.html itself. Null only when the table has no index.html.
const Asset* resolve_asset(const AssetTable& table, std::string_view request_path);

// The decompressed bytes of an entry, or nothing when the stream is damaged.
std::optional<std::vector<std::uint8_t>> decompress(const Asset& asset);

// A media type that fits the file's name.
std::string_view media_type(std::string_view path);

}  // namespace halvoren::platform::webshell

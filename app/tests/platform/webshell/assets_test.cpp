/*
 * Tests the embedded web asset table: how a request path resolves to one of its entries, how an
 * entry's compressed bytes expand back to the file, and which media type a path gets. A local
 * helper compresses text with Brotli to build streams. A fixed table of five paths with empty
 * contents serves the resolution cases.
 */
#include "platform/webshell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace halvoren::platform::webshell {
namespace {

std::vector<std::uint8_t> brotli(std::string_view text) {
    // The buffer is sized to the encoder's worst case, so compression cannot run out of room; 22
    // is the window size in bits. size starts as the capacity, the call overwrites it with the
    // bytes actually written, and the buffer is then shrunk to that.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

const std::array<Asset, 5> files{{
    {"/index.html", {}, 0},
    {"/assets/index-Ce6L-fOM.js", {}, 0},
    {"/about.html", {}, 0},
    {"/docs/index.html", {}, 0},
    {"/a b.css", {}, 0},
}};
const AssetTable table{files, {}, {}};

TEST(ResolveAsset, FollowsThePathRule) {
    struct Case {
        std::string_view request;
        std::string_view served;
    };
    // Resolution decodes percent escapes, drops at most one trailing slash, and matches the path
    // as given, with ".html" appended, or with "/index.html" appended. Keys are case-sensitive,
    // and anything else falls back to "/index.html". That includes traversal, NUL bytes and
    // malformed escapes.
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/index-Ce6L-fOM.js", "/assets/index-Ce6L-fOM.js"},
        {"/assets/index-Ce6L-fOM.js/", "/assets/index-Ce6L-fOM.js"},   // one trailing slash
        {"/assets/%69ndex-Ce6L-fOM.js", "/assets/index-Ce6L-fOM.js"},  // escapes decoded
        {"/a%20b.css", "/a b.css"},
        {"/about", "/about.html"},      // ".html" appended
        {"/docs", "/docs/index.html"},  // "/index.html" appended
        {"/docs/", "/docs/index.html"},
        {"/ASSETS/index-Ce6L-fOM.js", "/index.html"},    // keys are case-sensitive
        {"/assets/index-Ce6L-fOM.js//", "/index.html"},  // only one slash is dropped
        {"/no/such/file.js", "/index.html"},
        {"/../index.html", "/index.html"},
        {"/assets/../../etc/passwd", "/index.html"},
        {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
        {"/assets/index-Ce6L-fOM.js%00.png", "/index.html"},
        {"/%00", "/index.html"},
        {"/%zz", "/index.html"},  // a malformed escape names nothing
        {"/%", "/index.html"},
    };
    for (const Case& c : cases) {
        const Asset* asset = resolve_asset(table, c.request);
        ASSERT_NE(asset, nullptr) << c.request;
        EXPECT_EQ(asset->path, c.served) << c.request;
    }
}

TEST(ResolveAsset, IsNullOnlyWithoutAnIndexPage) {
    const std::array<Asset, 1> only_script{{{"/app.js", {}, 0}}};
    const AssetTable no_index{only_script, {}, {}};
    // Without a "/index.html" entry the fallback has nothing to return, so an unknown path gives
    // null while a listed one still resolves.
    EXPECT_EQ(resolve_asset(no_index, "/missing"), nullptr);
    ASSERT_NE(resolve_asset(no_index, "/app.js"), nullptr);
}

TEST(Decompress, GivesTheFileOnlyForAnIntactStreamOfTheRecordedSize) {
    const std::string text = "<!doctype html><title>Halvoren</title>";
    const std::vector<std::uint8_t> stream = brotli(text);

    const auto bytes = decompress({"/index.html", stream, text.size()});
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), text);

    // The recorded size must match the expanded length exactly. One byte fewer or more, a stream
    // cut in half, or sixteen 0xff bytes all yield no value.
    EXPECT_FALSE(decompress({"/index.html", stream, text.size() - 1}).has_value());
    EXPECT_FALSE(decompress({"/index.html", stream, text.size() + 1}).has_value());
    const std::span<const std::uint8_t> cut(stream.data(), stream.size() / 2);
    EXPECT_FALSE(decompress({"/index.html", cut, text.size()}).has_value());
    const std::vector<std::uint8_t> garbage(16, 0xff);
    EXPECT_FALSE(decompress({"/index.html", garbage, text.size()}).has_value());

    const std::vector<std::uint8_t> empty_stream = brotli("");
    // With a recorded size of zero, the compressed empty string decodes to a present but empty
    // result, which is distinct from failure.
    const auto empty = decompress({"/empty.txt", empty_stream, 0});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(MediaType, FitsTheFilesOfThePage) {
    EXPECT_EQ(media_type("/index.html"), "text/html");
    EXPECT_EQ(media_type("/assets/index-Ce6L-fOM.js"), "text/javascript");
    EXPECT_EQ(media_type("/assets/index-G77Am4Kh.css"), "text/css");
    EXPECT_EQ(media_type("/assets/32x32-CiJ1tG65.png"), "image/png");
    EXPECT_EQ(media_type("/assets/logo.svg"), "image/svg+xml");
    EXPECT_EQ(media_type("/LICENSE"), "application/octet-stream");
}

}  // namespace
}  // namespace halvoren::platform::webshell

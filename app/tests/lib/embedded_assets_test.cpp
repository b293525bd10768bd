// The front-end as the program carries it: every entry a Brotli stream of its file.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "lib/embedded_assets.h"

namespace fs = std::filesystem;
using halvoren::lib::embedded_assets;

namespace {

// Reads the whole file as bytes; a missing file gives an empty vector, which the callers treat as
// a failure.
std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decodes in 64 KiB rounds for as long as the decoder asks for more output. The loop ends on
// success, on an error or when input runs out, and the checks after it tell these apart.
std::vector<std::uint8_t> brotli_decode(std::span<const std::uint8_t> stream) {
    auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::vector<std::uint8_t> out;
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t buffer[65536];
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        // next_out has moved past the bytes written this round, so this appends exactly those.
        out.insert(out.end(), buffer, next_out);
    }
    BrotliDecoderDestroyInstance(state);
    EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS);
    // Success with input left over means the entry carries bytes after the stream's end.
    EXPECT_EQ(available_in, 0u) << "bytes after the end of the stream";
    return out;
}

// The stream header's window size (RFC 7932, section 9.1): 1 bit, then 3 bits n,
// WBITS = 17 + n for n > 0.
int window_bits(std::span<const std::uint8_t> stream) {
    // For a 22-bit window n is 5, so the low four bits of the first byte are 1011 (0x0B); a low
    // bit of 0 means a 16-bit window.
    const std::uint8_t first = stream[0];
    if ((first & 1) == 0) {
        return 16;
    }
    const int n = (first >> 1) & 7;
    // An n of 0 is returned as -1, which no expectation accepts.
    return n != 0 ? 17 + n : -1;
}

}  // namespace

// Each of the four patterns must match exactly one entry, so with four entries there is one file
// of each kind and nothing else.
TEST(EmbeddedAssets, HoldsExactlyThePageItsScriptStyleSheetAndIcon) {
    const auto& table = embedded_assets();
    ASSERT_EQ(table.files.size(), 4u);
    // One file of each kind, under Vite's content-hashed names.
    const std::regex kinds[] = {
        std::regex("/index\\.html"),
        std::regex("/assets/index-[A-Za-z0-9_-]{8}\\.js"),
        std::regex("/assets/index-[A-Za-z0-9_-]{8}\\.css"),
        std::regex("/assets/32x32-[A-Za-z0-9_-]{8}\\.png"),
    };
    for (const auto& kind : kinds) {
        int matches = 0;
        for (const auto& asset : table.files) {
            matches += std::regex_match(std::string(asset.path), kind);
        }
        EXPECT_EQ(matches, 1);
    }
    // The page needs no inline hash sources of its own.
    EXPECT_TRUE(table.html_hash_sources.empty());
}

TEST(EmbeddedAssets, EveryEntryIsABrotliStreamOfItsFileWithA22BitWindow) {
    for (const auto& asset : embedded_assets().files) {
        SCOPED_TRACE(std::string(asset.path));
        // asset.path starts with '/', which is dropped here, because joining an absolute path
        // would replace the dist directory instead of extending it.
        const auto file = read_file(fs::path(HALVOREN_UI_DIST_DIR) / asset.path.substr(1));
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(window_bits(asset.compressed), 22);
        EXPECT_EQ(brotli_decode(asset.compressed), file);
        // asset.size is the size served, that of the decompressed file.
        EXPECT_EQ(asset.size, file.size());
        ::testing::Test::RecordProperty(std::string(asset.path),
                                        "stored " + std::to_string(asset.compressed.size()) +
                                            ", served " + std::to_string(asset.size));
        // Prints each entry's stored and served sizes to the test output as well.
        std::printf("%-32s stored %7zu  served %7zu\n", std::string(asset.path).c_str(),
                    asset.compressed.size(), asset.size);
    }
}

// The PNG entry must decode to the program's 32-pixel icon, and its stream is larger than the file
// because PNG data is already compressed.
TEST(EmbeddedAssets, PageIconIsTheProgramIconStoredAsAStreamEvenThoughItGrows) {
    const auto program_icon = read_file(fs::path(HALVOREN_SOURCE_DIR) / "app/icons/32x32.png");
    int icons = 0;
    for (const auto& asset : embedded_assets().files) {
        if (asset.path.ends_with(".png")) {
            ++icons;
            EXPECT_EQ(brotli_decode(asset.compressed), program_icon);
            EXPECT_GT(asset.compressed.size(), asset.size) << "PNG data does not compress";
        }
    }
    EXPECT_EQ(icons, 1);
}

TEST(EmbeddedAssets, ScriptHashSourceIsTheSha256OfTheDecompressedScript) {
    const auto& table = embedded_assets();
    ASSERT_EQ(table.script_hash_sources.size(), 1u);
    const std::string source(table.script_hash_sources[0]);
    // 53 characters: 'sha256- is 8, the base64 of 32 digest bytes is 44, and the closing quote is
    // 1.
    EXPECT_EQ(source.size(), 53u);
    for (const auto& asset : table.files) {
        if (!asset.path.ends_with(".js")) {
            continue;
        }
        const auto script = brotli_decode(asset.compressed);
        unsigned char digest[32];
        unsigned int length = 0;
        EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr);
        // EVP_EncodeBlock writes 44 characters and a terminating NUL, which fit in 48 zeroed
        // bytes, so the buffer reads as a C string.
        unsigned char base64[48] = {};
        EVP_EncodeBlock(base64, digest, 32);
        EXPECT_EQ(source, "'sha256-" + std::string(reinterpret_cast<char*>(base64)) + "'");
    }
}

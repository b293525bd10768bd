// The icons compiled into the program.
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/icons.h"

namespace {

// A decoded image: its size plus tightly packed 8-bit RGBA rows.
struct Png {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Begin reads the header. Setting the format to RGBA afterwards makes finish convert any source
// format to 8-bit RGBA, so PNG_IMAGE_SIZE is width × height × 4, and a row stride of 0 means
// packed rows.
Png read_png(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
    image.format = PNG_FORMAT_RGBA;
    Png png{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, png.rgba.data(), 0, nullptr)) << path;
    return png;
}

std::string icon_path(const std::string& name) {
    return std::string(HALVOREN_SOURCE_DIR) + "/app/icons/" + name;
}

// The white runs of the tray shield: row, first column, last column.
struct Run {
    int row, first, last;
};
// Rows 1 to 12 span columns 1 to 20, and the rows below narrow to the tip at row 20, column 11;
// row 0, row 21 and columns 0 and 21 stay clear.
const Run tray_runs[] = {
    {1, 1, 20},  {2, 1, 20},  {3, 1, 20},  {4, 1, 20},  {5, 1, 20},   {6, 1, 20},   {7, 1, 20},
    {8, 1, 20},  {9, 1, 20},  {10, 1, 20}, {11, 1, 20}, {12, 1, 20},  {13, 2, 19},  {14, 4, 18},
    {15, 5, 17}, {16, 6, 15}, {17, 7, 14}, {18, 9, 13}, {19, 10, 12}, {20, 11, 11},
};

// True when any run on this row covers the column.
bool in_run(int row, int column) {
    for (const Run& run : tray_runs) {
        if (run.row == row && column >= run.first && column <= run.last) {
            return true;
        }
    }
    return false;
}

}  // namespace

TEST(Icons, TrayImageIsTheWhiteShieldOfTheListedRuns) {
    const auto tray = halvoren::icons::tray_image();
    ASSERT_EQ(tray.width, 22u);
    ASSERT_EQ(tray.height, 22u);
    // 22 × 22 pixels × 4 bytes is 1936.
    ASSERT_EQ(tray.rgba.size(), 1936u);
    int white = 0;
    for (int row = 0; row < 22; ++row) {
        for (int column = 0; column < 22; ++column) {
            // Rows are packed with 4 bytes per pixel, so row 1, column 1 starts at (22 + 1) × 4 =
            // 92.
            const auto* px = &tray.rgba[(row * 22 + column) * 4];
            const bool opaque_white = px[0] == 255 && px[1] == 255 && px[2] == 255 && px[3] == 255;
            if (in_run(row, column)) {
                EXPECT_TRUE(opaque_white) << "row " << row << ", column " << column;
            } else {
                // Outside the runs only alpha is checked, so transparent pixels may carry any
                // colour.
                EXPECT_EQ(px[3], 0) << "row " << row << ", column " << column;
            }
            white += opaque_white;
        }
    }
    // 313 is the runs' total: 12 rows of 20 make 240, then 18, 15, 13, 10, 8, 5, 3 and 1.
    EXPECT_EQ(white, 313);
    // The compiled pixels are those of the PNG the build reads.
    const auto png = read_png(icon_path("tray-icon.png"));
    // The compiled pixels must match the decoded file byte for byte.
    EXPECT_EQ(std::vector<std::uint8_t>(tray.rgba.begin(), tray.rgba.end()), png.rgba);
}

TEST(Icons, WindowIconHasThePixelsOfTheSixteenPixelProgramIcon) {
    const auto icon = halvoren::icons::window_icon_16();
    const auto png = read_png(icon_path("16x16.png"));
    ASSERT_EQ(icon.width, 16u);
    ASSERT_EQ(icon.height, 16u);
    // 16 × 16 pixels × 4 bytes is 1024.
    EXPECT_EQ(icon.rgba.size(), 1024u);
    EXPECT_EQ(std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()), png.rgba);
    // Transparent corners, red (#DC2626) border.
    for (int corner : {0, 15, 240, 255}) {
        EXPECT_EQ(icon.rgba[corner * 4 + 3], 0) << "corner pixel " << corner;
    }
    // Row 8, column 0 is a pixel on the left edge, halfway down.
    const auto* edge = &icon.rgba[(8 * 16 + 0) * 4];
    EXPECT_EQ((std::vector<int>{edge[0], edge[1], edge[2], edge[3]}),
              (std::vector<int>{0xDC, 0x26, 0x26, 0xFF}));
}

TEST(Icons, TheWindowIconComesInEverySizeOfTheProgramIcon) {
    const std::pair<int, halvoren::platform::webshell::RgbaImage> baked[] = {
        {16, halvoren::icons::window_icon_16()},   {24, halvoren::icons::window_icon_24()},
        {32, halvoren::icons::window_icon_32()},   {48, halvoren::icons::window_icon_48()},
        {64, halvoren::icons::window_icon_64()},   {128, halvoren::icons::window_icon_128()},
        {256, halvoren::icons::window_icon_256()},
    };
    for (const auto& [size, icon] : baked) {
        const auto png =
            read_png(icon_path(std::to_string(size) + "x" + std::to_string(size) + ".png"));
        EXPECT_EQ(icon.width, static_cast<std::uint32_t>(size));
        EXPECT_EQ(icon.height, static_cast<std::uint32_t>(size));
        EXPECT_EQ(std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()), png.rgba) << size;
    }
}

// Each of the seven sizes must exist as a file and decode at the size its name gives.
TEST(Icons, ProgramIconComesInSevenSquareSizes) {
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const auto name = std::to_string(size) + "x" + std::to_string(size) + ".png";
        const auto png = read_png(icon_path(name));
        EXPECT_EQ(png.width, static_cast<std::uint32_t>(size)) << name;
        EXPECT_EQ(png.height, static_cast<std::uint32_t>(size)) << name;
        // 32-bit colour: 8-bit RGBA, as PNG colour type 6.
        std::ifstream in(icon_path(name), std::ios::binary);
        // Bytes 24 and 25 are the header chunk's bit depth and colour type: the 8-byte signature
        // comes first, then 8 bytes of chunk length and type, then 8 of width and height.
        std::vector<char> header(26);
        in.read(header.data(), 26);
        EXPECT_EQ(header[24], 8) << name;
        EXPECT_EQ(header[25], 6) << name;
    }
}

// Lays the tray image out as an icon theme, at every size the tray hands hosts as pixmaps,
// each drawn the way the pixmaps are: a host that looks the icon up by name and draws it at
// one of those sizes then scales nothing.
//
//   tray_theme <tray image .png> <theme folder> <icon name>
//
// writes <theme folder>/hicolor/<n>x<n>/status/<icon name>.png for each size.
#include <png.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/webshell/sni_icon_linux.h"

namespace {

namespace sni = halvoren::platform::webshell::sni;

bool read_png(const std::string& path, std::vector<std::uint8_t>& rgba, png_uint_32& width,
              png_uint_32& height) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        std::cerr << "tray_theme: " << path << ": " << png.message << "\n";
        return false;
    }
    png.format = PNG_FORMAT_RGBA;
    width = png.width;
    height = png.height;
    rgba.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
        std::cerr << "tray_theme: " << path << ": " << png.message << "\n";
        return false;
    }
    return true;
}

bool write_png(const std::filesystem::path& path, const std::vector<std::uint8_t>& rgba,
               std::uint32_t width, std::uint32_t height) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = width;
    png.height = height;
    png.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&png, path.c_str(), 0, rgba.data(), 0, nullptr)) {
        std::cerr << "tray_theme: " << path << ": " << png.message << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: tray_theme <tray image .png> <theme folder> <icon name>\n";
        return 2;
    }
    std::vector<std::uint8_t> rgba;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    if (!read_png(argv[1], rgba, width, height)) {
        return 1;
    }
    const halvoren::platform::webshell::RgbaImage image{width, height, rgba};
    for (const sni::Pixmap& pixmap : sni::render_pixmaps(image, sni::pixmap_sizes)) {
        const auto side = static_cast<std::uint32_t>(std::max(pixmap.width, pixmap.height));
        const std::string size = std::to_string(side) + "x" + std::to_string(side);
        const std::filesystem::path folder =
            std::filesystem::path(argv[2]) / "hicolor" / size / "status";
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            std::cerr << "tray_theme: " << folder << ": " << error.message() << "\n";
            return 1;
        }
        const auto pixels = sni::resample_rgba(image, static_cast<std::uint32_t>(pixmap.width),
                                               static_cast<std::uint32_t>(pixmap.height));
        if (!write_png(folder / (std::string(argv[3]) + ".png"), pixels,
                       static_cast<std::uint32_t>(pixmap.width),
                       static_cast<std::uint32_t>(pixmap.height))) {
            return 1;
        }
    }
    return 0;
}

// The tray image as StatusNotifierItem hosts take it: ARGB32 pixmaps at the sizes panels
// draw, so that no host has to scale the one image it is given.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/webshell/app_handle.h"

namespace halvoren::platform::webshell::sni {

struct Pixmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> argb;  // network byte order, rows from the top
};

// The sizes panels commonly draw their icons at.
inline constexpr std::uint32_t pixmap_sizes[] = {16, 22, 24, 32, 48};

// The image resampled to width x height by area coverage. Colour is weighted by alpha, so
// transparent pixels lend no colour to the edges. The image's own size comes back pixel
// for pixel.
std::vector<std::uint8_t> resample_rgba(const RgbaImage& image, std::uint32_t width,
                                        std::uint32_t height);

// StatusNotifierItem wants ARGB32 in network byte order.
std::vector<std::uint8_t> to_argb(std::span<const std::uint8_t> rgba);

// The image at its own size and fitted (aspect kept) into each of `sizes`, smallest first,
// each size once; nothing for an empty image.
std::vector<Pixmap> render_pixmaps(const RgbaImage& image, std::span<const std::uint32_t> sizes);

}  // namespace halvoren::platform::webshell::sni

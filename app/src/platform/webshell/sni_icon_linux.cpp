/*
 * Turns one RGBA image into the ARGB pixmap list that a StatusNotifierItem host reads.
 * render_pixmaps works out each target size, resample_rgba box-filters the image to that size, and
 * to_argb reorders the channels. The filter is separable in its weights: taps computes per-axis
 * coverage once, and each output pixel sums the products of one row tap and one column tap.
 */
#include "platform/webshell/sni_icon_linux.h"

#include <algorithm>
#include <cmath>

namespace halvoren::platform::webshell::sni {

namespace {

// One source pixel index on an axis and the fraction of it covered by a target pixel.
struct Tap {
    std::uint32_t source = 0;
    double weight = 0;
};

// For each target pixel along one axis, the source pixels it covers and by how much.
std::vector<std::vector<Tap>> taps(std::uint32_t from, std::uint32_t to) {
    // Each target pixel t spans [t*scale, (t+1)*scale) in source units. For example, from=3 and
    // to=2 give scale 1.5. Target 0 takes source 0 at weight 1 and source 1 at 0.5; target 1 takes
    // source 1 at 0.5 and source 2 at 1. When enlarging (from=2, to=4, scale 0.5), target 1 takes
    // source 0 at 0.5.
    std::vector<std::vector<Tap>> all(to);
    const double scale = static_cast<double>(from) / to;
    for (std::uint32_t t = 0; t < to; ++t) {
        const double begin = t * scale;
        const double end = (t + 1) * scale;
        // Stops at from as well as at end, so rounding in end can never index past the last source
        // pixel.
        for (auto s = static_cast<std::uint32_t>(std::floor(begin)); s < from && s < end; ++s) {
            const double overlap = std::min<double>(end, s + 1) - std::max<double>(begin, s);
            // Drops slivers that floating-point error leaves where a span boundary falls on a
            // whole pixel.
            if (overlap > 1e-9) {
                all[t].push_back({s, overlap});
            }
        }
    }
    return all;
}

// Rounds to the nearest integer before clamping into 0..255. Sums that overshoot slightly, such as
// 255.4, still give 255.
std::uint8_t to_byte(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

std::vector<std::uint8_t> resample_rgba(const RgbaImage& image, std::uint32_t width,
                                        std::uint32_t height) {
    // The output starts zeroed, so an unusable source image comes back as a fully transparent
    // image of the requested size.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
    // Rejects a buffer shorter than width*height*4, which the loops below would otherwise read
    // past.
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() < static_cast<std::size_t>(image.width) * image.height * 4) {
        return out;
    }
    // At the source's own size the bytes are copied unchanged, with no filtering round trip.
    if (width == image.width && height == image.height) {
        std::copy_n(image.rgba.begin(), out.size(), out.begin());
        return out;
    }
    const auto columns = taps(image.width, width);
    const auto rows = taps(image.height, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // area sums the coverage and alpha sums alpha times coverage. colour sums each channel
            // times that weighted alpha, so colour is effectively premultiplied.
            double area = 0;
            double alpha = 0;
            double colour[3] = {0, 0, 0};
            for (const Tap& row : rows[y]) {
                for (const Tap& column : columns[x]) {
                    const double weight = row.weight * column.weight;
                    const std::uint8_t* pixel =
                        &image.rgba[(static_cast<std::size_t>(row.source) * image.width +
                                     column.source) *
                                    4];
                    const double a = pixel[3] * weight;
                    area += weight;
                    alpha += a;
                    for (int c = 0; c < 3; ++c) {
                        colour[c] += pixel[c] * a;
                    }
                }
            }
            std::uint8_t* target = &out[(static_cast<std::size_t>(y) * width + x) * 4];
            // Dividing colour by alpha gives the alpha-weighted mean colour, and alpha by area
            // gives the mean opacity. For example, half-covering an opaque red (255,0,0,255) and a
            // transparent blue (0,0,255,0) gives alpha 127.5. The result is red 255, blue 0 and
            // alpha 128. A footprint with no opacity at all stays zero.
            if (alpha > 0) {
                for (int c = 0; c < 3; ++c) {
                    target[c] = to_byte(colour[c] / alpha);
                }
                target[3] = to_byte(alpha / area);
            }
        }
    }
    return out;
}

// Moves each pixel's bytes from R,G,B,A to A,R,G,B. If the length is not a multiple of four, the
// trailing bytes stay zero.
std::vector<std::uint8_t> to_argb(std::span<const std::uint8_t> rgba) {
    std::vector<std::uint8_t> argb(rgba.size());
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        argb[i] = rgba[i + 3];
        argb[i + 1] = rgba[i];
        argb[i + 2] = rgba[i + 1];
        argb[i + 3] = rgba[i + 2];
    }
    return argb;
}

// Returns nothing for an empty image. A short buffer still passes this check and then resamples to
// transparent pixels.
std::vector<Pixmap> render_pixmaps(const RgbaImage& image, std::span<const std::uint32_t> sizes) {
    std::vector<Pixmap> pixmaps;
    if (image.width == 0 || image.height == 0 || image.rgba.empty()) {
        return pixmaps;
    }
    // The image's own size is always included, alongside one fitted size per entry of sizes.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> dimensions{{image.width, image.height}};
    const std::uint32_t longer = std::max(image.width, image.height);
    for (const std::uint32_t size : sizes) {
        // Scales both sides so that the longer one equals size and keeps at least 1. A 64x32 image
        // at size 22 becomes 22x11; a 100x1 image at 16 becomes 16x1 rather than 16x0.
        const auto fit = [&](std::uint32_t side) {
            return std::max<std::uint32_t>(
                1,
                static_cast<std::uint32_t>(std::lround(static_cast<double>(side) * size / longer)));
        };
        dimensions.emplace_back(fit(image.width), fit(image.height));
    }
    // Sorts by width, then height, and removes duplicates. A 32x32 image asked for 32 therefore
    // gives a single 32x32 pixmap.
    std::sort(dimensions.begin(), dimensions.end());
    dimensions.erase(std::unique(dimensions.begin(), dimensions.end()), dimensions.end());
    for (const auto& [width, height] : dimensions) {
        pixmaps.push_back({static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                           to_argb(resample_rgba(image, width, height))});
    }
    return pixmaps;
}

}  // namespace halvoren::platform::webshell::sni

// The shield finder itself, on screens drawn here: it must find the tray image wherever a
// host draws it, at its own size or scaled, and nothing else that is white.
#include <gtest/gtest.h>

#include "desktop/tray_hosts/shield.h"
#include "platform/webshell/sni_icon_linux.h"
#include "shell/icons.h"

namespace halvoren::tray_hosts {
namespace {

constexpr std::uint32_t panel_colour = 0x1a1a33;

test_support::Screenshot panel_with(const std::vector<std::uint8_t>& rgba, int size, int at_x,
                                    int at_y) {
    test_support::Screenshot shot{100, 1000, 120, 60, {}};
    shot.pixels.assign(static_cast<std::size_t>(shot.width) * shot.height, panel_colour);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            const auto blend = [&](int c, std::uint32_t under) {
                return static_cast<std::uint32_t>((p[c] * p[3] + under * (255 - p[3]) + 127) / 255);
            };
            shot.pixels[static_cast<std::size_t>(at_y + y) * shot.width + at_x + x] =
                blend(0, 0x1a) << 16 | blend(1, 0x1a) << 8 | blend(2, 0x33);
        }
    }
    return shot;
}

TEST(FindShield, FindsTheTrayImageAtEverySizeAHostDrawsIt) {
    const auto image = icons::tray_image();
    for (const std::uint32_t size : {16u, 22u, 24u, 32u, 48u}) {
        const auto rgba = platform::webshell::sni::resample_rgba(image, size, size);
        const auto spot = find_shield(panel_with(rgba, static_cast<int>(size), 40, 4));
        ASSERT_TRUE(spot.has_value()) << size;
        // Centred on the image, in screen coordinates.
        EXPECT_NEAR(spot->x, 100 + 40 + size / 2.0, 2) << size;
        EXPECT_NEAR(spot->y, 1000 + 4 + size / 2.0, 2) << size;
    }
}

TEST(FindShield, NothingWhiteOrAWhiteSquareIsNoShield) {
    const std::vector<std::uint8_t> clear(22 * 22 * 4, 0);
    EXPECT_FALSE(find_shield(panel_with(clear, 22, 10, 10)).has_value());
    const std::vector<std::uint8_t> square(22 * 22 * 4, 255);
    EXPECT_FALSE(find_shield(panel_with(square, 22, 10, 10)).has_value());
}

}  // namespace
}  // namespace halvoren::tray_hosts

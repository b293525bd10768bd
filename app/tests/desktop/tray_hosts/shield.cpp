/*
 * Finds the tray icon's white shield in a screenshot. find_shield visits every pixel in row order,
 * and each pure-white pixel not yet seen starts a flood fill over its four neighbours that
 * collects the patch's bounding box and pixel count. looks_like_shield then filters each patch by
 * size, squareness, how much of its box is white, and the shape of its top and bottom rows. Of the
 * patches that pass, the one with the most pixels wins, and its box centre is shifted by the
 * screenshot's origin into screen coordinates.
 */
#include "desktop/tray_hosts/shield.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace halvoren::tray_hosts {

namespace {

// Pixels are compared as 0xRRGGBB, with no alpha byte.
constexpr std::uint32_t white = 0xFFFFFF;

// Bounding box with inclusive edges, plus the number of white pixels in the patch.
struct Patch {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int count = 0;
};

// Edges that a host scales smoothly blend into the panel, so only the inner white counts.
bool looks_like_shield(const test_support::Screenshot& shot, const Patch& patch) {
    // Edges are inclusive, hence the +1: a patch from column 40 to 61 is 22 wide.
    const int width = patch.right - patch.left + 1;
    const int height = patch.bottom - patch.top + 1;
    // A 22 × 24 box passes because its sides differ by 2, while 22 × 26 fails.
    if (width < 10 || height < 10 || width > 52 || height > 52 || std::abs(width - height) > 3) {
        return false;
    }
    // A full white square gives 1.0 and is rejected; a 22 × 22 box holding 400 white pixels gives
    // about 0.83 and passes.
    const double fill = static_cast<double>(patch.count) / (width * height);
    if (fill < 0.6 || fill > 0.92) {
        return false;
    }
    const auto white_in_row = [&](int row) {
        int n = 0;
        for (int column = patch.left; column <= patch.right; ++column) {
            n += shot.at(column, row) == white ? 1 : 0;
        }
        return n;
    };
    // Square shoulders on top, a tip at the bottom.
    return white_in_row(patch.top + 1) >= 0.8 * width && white_in_row(patch.bottom) <= 0.35 * width;
}

}  // namespace

std::optional<Spot> find_shield(const test_support::Screenshot& shot) {
    // Marks pixels already taken into a patch, so each white pixel is filled exactly once.
    std::vector<char> seen(shot.pixels.size(), 0);
    std::optional<Patch> best;
    for (int row = 0; row < shot.height; ++row) {
        for (int column = 0; column < shot.width; ++column) {
            const std::size_t index = static_cast<std::size_t>(row) * shot.width + column;
            if (seen[index] || shot.pixels[index] != white) {
                continue;
            }
            Patch patch{column, row, column, row, 0};
            // An explicit stack instead of recursion, so a large white area cannot overflow the
            // call stack.
            std::vector<std::pair<int, int>> stack{{column, row}};
            seen[index] = 1;
            while (!stack.empty()) {
                const auto [x, y] = stack.back();
                stack.pop_back();
                ++patch.count;
                patch.left = std::min(patch.left, x);
                patch.right = std::max(patch.right, x);
                patch.top = std::min(patch.top, y);
                patch.bottom = std::max(patch.bottom, y);
                const std::pair<int, int> next[] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
                for (const auto& [nx, ny] : next) {
                    if (nx < 0 || ny < 0 || nx >= shot.width || ny >= shot.height) {
                        continue;
                    }
                    const std::size_t n = static_cast<std::size_t>(ny) * shot.width + nx;
                    if (!seen[n] && shot.pixels[n] == white) {
                        // Marked when pushed, not when popped, so no pixel is pushed twice.
                        seen[n] = 1;
                        stack.emplace_back(nx, ny);
                    }
                }
            }
            // Strictly larger, so of two equal patches the one found first in row order is kept.
            if (looks_like_shield(shot, patch) && (!best || patch.count > best->count)) {
                best = patch;
            }
        }
    }
    if (!best) {
        return std::nullopt;
    }
    // The centre uses integer division, so a box from 40 to 61 centres on column 51.
    return Spot{shot.x + (best->left + best->right) / 2, shot.y + (best->top + best->bottom) / 2,
                best->right - best->left + 1, best->bottom - best->top + 1};
}

}  // namespace halvoren::tray_hosts

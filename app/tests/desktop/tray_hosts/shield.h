// Finding the tray's white shield on the screen, as a person would pick it out.
#pragma once

#include <optional>

#include "support/desktop_session.h"

namespace halvoren::tray_hosts {

struct Spot {
    int x = 0;  // the centre, in screen coordinates
    int y = 0;
    int width = 0;
    int height = 0;
};

// The largest patch of pure white (#FFFFFF) that has the shield's shape: about square,
// 10 to 52 px, full along its top edge and narrowing to a point at the bottom.
std::optional<Spot> find_shield(const test_support::Screenshot& shot);

}  // namespace halvoren::tray_hosts

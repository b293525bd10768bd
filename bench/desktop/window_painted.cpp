// How long a window takes to show its content, seen from the X server: for each line read
// on standard input (sent just before the window is asked to show), reads the window's
// pixels back as fast as the server hands them out for one second and prints the time in
// milliseconds, from that line, at which the picture the window settled on first appeared,
// and how many different pictures came before it. Whatever draws the window (WebKit on
// the CPU or with GL), this is when its content is on the display.
//   halvoren_window_painted WINDOW_ID
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// The window is unmapped until it shows; reading it meanwhile fails, and is tried again.
int ignore_errors(Display*, XErrorEvent*) {
    return 0;
}

std::uint64_t fingerprint(const XImage& image) {
    std::uint64_t hash = 1469598103934665603ULL;
    const auto* bytes = reinterpret_cast<const unsigned char*>(image.data);
    const std::size_t size = static_cast<std::size_t>(image.bytes_per_line) * image.height;
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ bytes[i]) * 1099511628211ULL;
    }
    return hash;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: halvoren_window_painted WINDOW_ID\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    XSetErrorHandler(ignore_errors);
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto start = Clock::now();
        double settled_at = -1;
        std::uint64_t last = 0;
        int pictures = 0;
        while (Clock::now() - start < std::chrono::seconds(1)) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, window, &attributes) == 0 ||
                attributes.map_state != IsViewable) {
                continue;
            }
            XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height,
                                      AllPlanes, ZPixmap);
            if (image == nullptr) {
                continue;
            }
            const std::uint64_t hash = fingerprint(*image);
            XDestroyImage(image);
            if (pictures == 0 || hash != last) {
                last = hash;
                ++pictures;
                settled_at =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            }
        }
        std::printf("%.1f %d\n", settled_at, pictures);
        std::fflush(stdout);
    }
    XCloseDisplay(display);
    return 0;
}

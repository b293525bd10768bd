// A desktop of its own for one test: an Xvfb display that Xvfb numbers itself, a private
// session bus, and a home folder, all ended and removed when the object goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/dbus_session.h"

namespace halvoren::test_support {

struct WindowSize {
    int width = 0;
    int height = 0;
};

// A part of the screen as it is shown: 0xRRGGBB a pixel, rows from the top.
struct Screenshot {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int column, int row) const {
        return pixels[static_cast<std::size_t>(row) * width + column];
    }
};

class RunningProgram;

// What notification area the desktop has: a watcher with a host (as on a usual desktop), a
// watcher that says no host draws its items, or nothing at all.
enum class TrayArea { Host, WatcherWithoutHost, NoWatcher };

class DesktopSession {
  public:
    static std::expected<std::unique_ptr<DesktopSession>, std::string> start(
        TrayArea tray = TrayArea::Host);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const std::string& display() const { return display_; }
    const std::string& bus_address() const { return bus_->address(); }
    const std::filesystem::path& home() const { return home_; }

    // What a program needs to run on this desktop: DISPLAY, the bus, HOME and the XDG
    // folders under it; no Wayland, no accessibility bus.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment() const;

    // Top-level windows whose title holds name (inside a window manager's frames too);
    // only those mapped and viewable, if asked.
    std::vector<unsigned long> windows_named(const std::string& name, bool only_viewable) const;
    // Asks the window to close as a window manager would: WM_DELETE_WINDOW.
    std::expected<void, std::string> request_close(unsigned long window) const;
    std::expected<void, std::string> resize(unsigned long window, int width, int height) const;
    std::optional<WindowSize> size(unsigned long window) const;
    // The window's _NET_WM_ICON: width, height, then one ARGB value a pixel, per image.
    std::vector<unsigned long> icon(unsigned long window) const;
    // The two halves of WM_CLASS: instance, then class.
    std::pair<std::string, std::string> wm_class(unsigned long window) const;

    WindowSize screen_size() const;
    // The screen's pixels in that rectangle, clipped to the screen.
    Screenshot capture(int x, int y, int width, int height) const;
    // Whether a window manager has said it runs (_NET_SUPPORTING_WM_CHECK on the root).
    bool has_window_manager() const;

  private:
    DesktopSession() = default;
    struct Connection;

    pid_t xvfb_pid_ = -1;
    std::string display_;
    std::filesystem::path home_;
    std::unique_ptr<DbusSession> bus_;
    std::unique_ptr<RunningProgram> tray_watcher_;
    std::unique_ptr<Connection> x_;
};

}  // namespace halvoren::test_support

// What the program asks of the window shell once it runs: its windows, its tray icons,
// and the way to end.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvoren::platform::webshell {

// Every operation of the shell fails with the shell's own error text.
using Status = std::expected<void, std::string>;

class Window {
  public:
    virtual ~Window() = default;
    virtual std::string_view label() const = 0;
    virtual Status show() = 0;
    virtual Status hide() = 0;
    // Gives the window the keyboard focus, which brings it to the front.
    virtual Status set_focus() = 0;
};

// Raw pixels, 8 bits a channel, rows from the top.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;
};

struct MenuEntry {
    enum class Kind { Item, Separator, CheckItem };
    Kind kind = Kind::Item;
    std::string id;  // empty for separators
    std::string label;
    bool enabled = true;
    bool checked = false;  // check items only
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct Point {
    double x = 0;
    double y = 0;
};
struct Rect {
    Point position;
    double width = 0;
    double height = 0;
};

struct TrayEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    std::string id;  // the icon's id
    Point position;
    Rect rect;
    MouseButton button = MouseButton::Left;  // Click and DoubleClick
    ButtonState state = ButtonState::Up;     // Click only
};

struct MenuEvent {
    std::string id;  // the chosen entry's id
};

class AppHandle;

class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    virtual std::string_view id() const = 0;
    // The application that owns the icon.
    virtual AppHandle& app() = 0;
    virtual Status set_tooltip(std::string_view tooltip) = 0;
};

struct TrayDescription {
    std::string id;
    std::string tooltip;
    std::vector<MenuEntry> menu;
    RgbaImage image;
    // The image's name in an icon theme, for hosts that draw theme icons. Offered only
    // together with icon_theme_path, a folder that holds it in icon-theme layout (hicolor/
    // <size>/<context>/<name>.png): an uninstalled program has put nothing into the themes
    // that a host would search.
    std::string icon_name;
    std::string icon_theme_path;
    bool menu_on_left_click = false;
    std::function<void(AppHandle&, const MenuEvent&)> on_menu_event;
    std::function<void(TrayIcon&, const TrayEvent&)> on_tray_event;
    // Called once, soon after the icon is created, when no notification-area host is there
    // to show it: then nothing on the desktop can bring the program's window back.
    std::function<void(AppHandle&)> on_no_host;
};

class AppHandle {
  public:
    virtual ~AppHandle() = default;
    // Null when no window has that label (any more).
    virtual Window* get_window(std::string_view label) = 0;
    // Null when no tray icon has that id.
    virtual TrayIcon* tray_by_id(std::string_view id) = 0;
    // Creates and shows a tray icon; the shell keeps it until the program ends.
    virtual Status create_tray(TrayDescription description) = 0;
    // Asks the shell to end the program with this code after its clean-up.
    virtual void exit(int code) = 0;
};

}  // namespace halvoren::platform::webshell

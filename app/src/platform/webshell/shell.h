// The window shell: builds the application from its settings and runs the event loop.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webshell/app_handle.h"
#include "platform/webshell/assets.h"
#include "platform/webshell/command_call.h"

namespace halvoren::platform::webshell {

struct Identity {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct WindowSettings {
    std::string_view label;
    std::string_view url;  // relative to the local origin
    std::string_view title;
    Size inner_size;
    Size min_inner_size;
    std::optional<Size> max_inner_size;
    bool create_at_startup = true;
    bool visible = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool shadow = true;
    bool skip_taskbar = false;
    bool focus = true;
    // One picture at several sizes; the desktop picks the size it draws. The pixels must live
    // as long as the program (they are compiled in): the window keeps pointing at them.
    std::vector<RgbaImage> icons;
};

// What the page may call. Every list empty: the page holds no permission at all.
struct AccessLists {
    std::span<const std::string_view> allowed_commands;
    std::span<const std::string_view> denied_commands;
    std::span<const std::string_view> command_scopes;
    std::span<const std::string_view> global_scopes;
};

struct Settings {
    Identity identity;
    std::vector<WindowSettings> windows;
    RgbaImage tray_image;
    AccessLists access;
    AssetTable assets;
};

enum class Plugin { Opener, Notification, Store };

// The start-up hook: runs once on the loop's first turn, after the windows exist.
using SetupHook = std::function<Status(AppHandle&)>;

class Builder {
  public:
    Builder& plugin(Plugin plugin);
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(CommandHandler handler);

    // Builds the application and runs its event loop on the calling thread. Returns an
    // error text when the application cannot be built; otherwise it does not return:
    // the process ends with the loop (exit code 0, or the code given to exit), or with
    // code 101 after "Failed to setup app: {e}" when a window or the hook fails.
    std::expected<void, std::string> run(Settings settings);

  private:
    std::vector<Plugin> plugins_;
    SetupHook setup_;
    CommandHandler handler_;
};

}  // namespace halvoren::platform::webshell

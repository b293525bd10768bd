// A tray icon on Linux desktops: a StatusNotifierItem with a com.canonical.dbusmenu menu
// on the session bus, driven by the GLib main loop of the calling (main) thread.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/webshell/app_handle.h"

namespace halvoren::platform::webshell {

class SniTray : public TrayIcon {
  public:
    // Puts the item and its menu on the session bus and registers it with the
    // StatusNotifierWatcher (now, and whenever a watcher appears later). No watcher is no
    // failure. Fails with the bus's error text when the session bus cannot be reached.
    static std::expected<std::unique_ptr<SniTray>, std::string> create(AppHandle& app,
                                                                       TrayDescription description);
    // Takes the item and its menu off the bus.
    ~SniTray() override;

    virtual std::string bus_name() const = 0;
};

}  // namespace halvoren::platform::webshell

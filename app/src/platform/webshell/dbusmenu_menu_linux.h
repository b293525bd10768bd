// A flat menu exported as com.canonical.dbusmenu: the notification-area host draws it and
// tells us which entry was chosen.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/webshell/app_handle.h"
#include "platform/webshell/dbus_members_linux.h"

namespace halvoren::platform::webshell::dbusmenu {

class Menu {
  public:
    using Chosen = std::function<void(const MenuEvent&)>;

    // Exports the entries at `path`. dbusmenu numbers its items: the root is 0 and the
    // entries are 1, 2, … in their order; our string ids never leave this layer.
    static std::expected<std::unique_ptr<Menu>, std::string> export_on(
        GDBusConnection* connection, const std::string& path, std::vector<MenuEntry> entries,
        Chosen on_chosen);
    ~Menu();

    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

  private:
    Menu(GDBusConnection* connection, std::string path, std::vector<MenuEntry> entries,
         Chosen on_chosen);

    static void on_method_call(GDBusConnection*, const char* sender, const char* path,
                               const char* interface, const char* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, void* self) noexcept;
    static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* path,
                                     const char* interface, const char* property, GError** error,
                                     void* self) noexcept;

    // One per method of the interface.
    dbus::Answer get_layout(GVariant* parameters);
    dbus::Answer get_group_properties(GVariant* parameters);
    dbus::Answer get_property(GVariant* parameters);
    dbus::Answer event(GVariant* parameters);
    dbus::Answer event_group(GVariant* parameters);
    dbus::Answer about_to_show(GVariant* parameters);
    dbus::Answer about_to_show_group(GVariant* parameters);

    struct Event {
        std::int32_t id;
        std::string kind;
    };
    // What to do once the events' call is answered.
    std::function<void()> deliver(std::vector<Event> events);

    bool has_item(std::int32_t id) const;
    GVariant* properties(std::int32_t id, const std::vector<std::string>& names) const;
    GVariant* layout(std::int32_t id, std::int32_t depth,
                     const std::vector<std::string>& names) const;
    // Flips a check item's own mark and returns the event to deliver, if any.
    std::optional<MenuEvent> clicked(std::int32_t id);

    GDBusConnection* connection_;
    std::string path_;
    std::vector<MenuEntry> entries_;
    Chosen on_chosen_;
    unsigned registration_ = 0;
};

}  // namespace halvoren::platform::webshell::dbusmenu

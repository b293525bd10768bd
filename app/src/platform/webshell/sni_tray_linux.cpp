/*
 * Publishes a tray icon as a StatusNotifierItem on a session-bus connection of its own. create
 * builds a Tray, then start opens the connection, exports the dbusmenu at /MenuBar, registers the
 * item object, claims a well-known name and watches for the watcher, in that order. Hosts'
 * property reads are answered from the tray's fields. Activate, SecondaryActivate and ContextMenu
 * become click TrayEvents. Each time a watcher appears, the item registers with it. Whether a host
 * exists is settled from the first answer of the watch. The destructor cancels the pending host
 * query and takes things down in reverse order.
 */
#include "platform/webshell/sni_tray_linux.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "dbus_interfaces.h"
#include "platform/webshell/callback_guard_glib.h"
#include "platform/webshell/dbus_members_linux.h"
#include "platform/webshell/dbusmenu_menu_linux.h"
#include "platform/webshell/sni_icon_linux.h"

namespace halvoren::platform::webshell {

namespace {

// The menu path is also what the Menu property returns, which is how hosts find the exported
// dbusmenu.
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
// A watcher that takes longer than this to say whether a host is there counts as none.
constexpr int host_query_timeout_ms = 2000;

// Needs a non-null error and takes ownership of it. Stripping the remote error prefix leaves only
// the human-readable message.
std::string take_error(GError* error) {
    g_dbus_error_strip_remote_error(error);
    std::string text = error->message;
    g_error_free(error);
    return text;
}

// An empty a(iiay) for every pixmap field that has no pixels.
GVariant* empty_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// Holds the tray's description, the bus objects it created, and whether the host question has
// already been settled.
class Tray final : public SniTray {
  public:
    // The pixmaps are rendered once here at every size in pixmap_sizes, so property reads only
    // wrap bytes that already exist.
    Tray(AppHandle& app, TrayDescription description)
        : app_(app),
          id_(std::move(description.id)),
          tooltip_(std::move(description.tooltip)),
          pixmaps_(sni::render_pixmaps(description.image, sni::pixmap_sizes)),
          menu_entries_(std::move(description.menu)),
          menu_on_left_click_(description.menu_on_left_click),
          on_menu_event_(std::move(description.on_menu_event)),
          on_tray_event_(std::move(description.on_tray_event)),
          on_no_host_(std::move(description.on_no_host)) {
        // A name that no host can look up draws as a blank or "missing" icon in hosts that
        // prefer names to pixels.
        if (!description.icon_theme_path.empty()) {
            // The icon name is kept only together with a theme path; without one, IconName stays
            // empty and hosts fall back to IconPixmap.
            icon_name_ = std::move(description.icon_name);
            icon_theme_path_ = std::move(description.icon_theme_path);
        }
    }

    // Cancelling first makes a host query still in flight finish as cancelled, and its callback
    // then leaves this tray alone. Unwatching and unregistering before the connection closes stops
    // watcher and method callbacks from reaching a destroyed tray. Each step checks its own
    // handle, so a tray whose start stopped halfway is undone just as well.
    ~Tray() override {
        g_cancellable_cancel(cancellable_);
        g_object_unref(cancellable_);
        if (watch_ != 0) {
            g_bus_unwatch_name(watch_);
        }
        if (registration_ != 0) {
            g_dbus_connection_unregister_object(connection_, registration_);
        }
        menu_.reset();
        if (connection_ != nullptr) {
            // Replies already queued (the menu's answer to "Quit") go out before the close.
            g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
            // Closing our own connection gives up the name, so hosts drop the item at once.
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }

    // Any failure returns the error text at once and leaves what was set up so far for the
    // destructor to release.
    std::expected<void, std::string> start() {
        GError* error = nullptr;
        // A connection of our own rather than GIO's shared one: it follows the session
        // address of the moment and never ends the process when the bus goes away.
        char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address == nullptr) {
            return std::unexpected(take_error(error));
        }
        // The flags make this an authenticated client of a message bus, so the connection gets a
        // unique name on the bus.
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        if (connection_ == nullptr) {
            return std::unexpected(take_error(error));
        }

        // The handler holds no pointer to this tray: a handler that ends the program may
        // take the tray down before the next event of a group is delivered.
        auto menu = dbusmenu::Menu::export_on(
            connection_, menu_path, std::move(menu_entries_),
            [handler = std::move(on_menu_event_), app = &app_](const MenuEvent& event) {
                if (handler) {
                    handler(*app, event);
                }
            });
        if (!menu) {
            return std::unexpected(menu.error());
        }
        menu_ = std::move(*menu);

        // interfaces[0] is the first interface in the item XML. The tray itself is the user data
        // with no free function, so the destructor must unregister before the tray goes.
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(dbus::status_notifier_item_xml, &error);
        if (node == nullptr) {
            return std::unexpected(take_error(error));
        }
        // No set_property entry, so hosts can read the item's properties but not write them.
        static const GDBusInterfaceVTable vtable = {
            &Tray::on_method_call, &Tray::on_get_property, nullptr, {}};
        registration_ = g_dbus_connection_register_object(
            connection_, item_path, node->interfaces[0], &vtable, this, nullptr, &error);
        g_dbus_node_info_unref(node);
        if (registration_ == 0) {
            return std::unexpected(take_error(error));
        }

        // The name has to be claimed before the watch starts, because on_watcher_appeared
        // registers bus_name_ with the watcher.
        if (auto named = claim_name(); !named) {
            return std::unexpected(named.error());
        }
        // Called once the bus has said whether a watcher is there, and again each time one
        // appears or goes.
        watch_ = g_bus_watch_name_on_connection(
            connection_, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE, &Tray::on_watcher_appeared,
            &Tray::on_watcher_vanished, this, nullptr);
        return {};
    }

    std::string_view id() const override { return id_; }
    AppHandle& app() override { return app_; }
    std::string bus_name() const override { return bus_name_; }

    // The tooltip is stored before any signal goes out, so a Get arriving afterwards sees the new
    // text even if a signal fails. The tooltip is announced twice: as the item's NewToolTip signal
    // and as a PropertiesChanged carrying the new ToolTip value.
    Status set_tooltip(std::string_view tooltip) override {
        tooltip_ = std::string(tooltip);
        GError* error = nullptr;
        if (!g_dbus_connection_emit_signal(connection_, nullptr, item_path, item_interface,
                                           "NewToolTip", nullptr, &error)) {
            return std::unexpected(take_error(error));
        }
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", "ToolTip", tooltip_value());
        if (!g_dbus_connection_emit_signal(connection_, nullptr, item_path,
                                           "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                           g_variant_new("(sa{sv}@as)", item_interface, &changed,
                                                         g_variant_new_strv(nullptr, 0)),
                                           &error)) {
            return std::unexpected(take_error(error));
        }
        return {};
    }

  private:
    // Well-known names are org.kde.StatusNotifierItem-{pid}-{n}; n counts the items of this
    // process, so the first free one is taken.
    std::expected<void, std::string> claim_name() {
        // In the D-Bus RequestName call, 4 is the do-not-queue flag and 1 is the primary-owner
        // reply. Any other reply means the name is held, and the loop tries the next n. For
        // example, with pid 4242 it tries org.kde.StatusNotifierItem-4242-1, then -2, and so on.
        constexpr std::uint32_t do_not_queue = 4;
        constexpr std::uint32_t primary_owner = 1;
        for (int n = 1;; ++n) {
            std::string name =
                "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(n);
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", name.c_str(), do_not_queue), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
            if (reply == nullptr) {
                return std::unexpected(take_error(error));
            }
            std::uint32_t result = 0;
            g_variant_get(reply, "(u)", &result);
            g_variant_unref(reply);
            if (result == primary_owner) {
                bus_name_ = std::move(name);
                return {};
            }
        }
    }

    // The ToolTip structure is icon name, icon pixmaps, title and body. Only the title is filled,
    // with the tooltip text.
    GVariant* tooltip_value() const {
        return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tooltip_.c_str(), "");
    }

    // Builds the a(iiay) array from the pixmaps rendered in the constructor, one width, height and
    // byte array per entry.
    GVariant* pixmaps() const {
        if (pixmaps_.empty()) {
            return empty_pixmaps();
        }
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
        for (const sni::Pixmap& pixmap : pixmaps_) {
            g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height,
                                  g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(),
                                                            pixmap.argb.size(), 1));
        }
        return g_variant_builder_end(&builder);
    }

    // A host's Get or GetAll ends here. The property name is looked up in this table, and self is
    // the tray passed at registration.
    static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                     const char* name, GError** error, void* self) noexcept {
        static constexpr dbus::Property<Tray> properties[] = {
            {"Category", [](const Tray&) { return g_variant_new_string("ApplicationStatus"); }},
            {"Id", [](const Tray& tray) { return g_variant_new_string(tray.id_.c_str()); }},
            {"Title",
             [](const Tray&) {
                 // The shell names the application after its product.
                 const char* title = g_get_application_name();
                 return g_variant_new_string(title != nullptr ? title : "");
             }},
            {"Status", [](const Tray&) { return g_variant_new_string("Active"); }},
            {"WindowId", [](const Tray&) { return g_variant_new_int32(0); }},
            {"IconName",
             [](const Tray& tray) { return g_variant_new_string(tray.icon_name_.c_str()); }},
            {"IconThemePath",
             [](const Tray& tray) { return g_variant_new_string(tray.icon_theme_path_.c_str()); }},
            {"IconPixmap", [](const Tray& tray) { return tray.pixmaps(); }},
            {"OverlayIconName", &no_icon_name},
            {"OverlayIconPixmap", &no_pixmaps},
            {"AttentionIconName", &no_icon_name},
            {"AttentionIconPixmap", &no_pixmaps},
            {"AttentionMovieName", &no_icon_name},
            {"ToolTip", [](const Tray& tray) { return tray.tooltip_value(); }},
            {"ItemIsMenu",
             [](const Tray& tray) {
                 // True would have hosts open the menu on a left click instead of activating.
                 return g_variant_new_boolean(tray.menu_on_left_click_ ? TRUE : FALSE);
             }},
            {"Menu", [](const Tray&) { return g_variant_new_object_path(menu_path); }},
        };
        return dbus::read_property(*static_cast<const Tray*>(self), properties, name, error);
    }

    // Answers for the overlay and attention properties, which this item never sets.
    static GVariant* no_icon_name(const Tray&) { return g_variant_new_string(""); }
    static GVariant* no_pixmaps(const Tray&) { return empty_pixmaps(); }

    // Maps the item's incoming method names onto member functions through dbus::answer_call.
    static void on_method_call(GDBusConnection*, const char*, const char*, const char*,
                               const char* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, void* self) noexcept {
        static constexpr dbus::Method<Tray> methods[] = {
            {"Activate", &Tray::activate},
            {"SecondaryActivate", &Tray::secondary_activate},
            {"ContextMenu", &Tray::context_menu},
            {"Scroll", &Tray::scroll},
        };
        dbus::answer_call(*static_cast<Tray*>(self), methods, method, parameters, invocation);
    }

    // Activate becomes a left click and SecondaryActivate a middle click.
    dbus::Answer activate(GVariant* parameters) { return click(parameters, MouseButton::Left); }
    dbus::Answer secondary_activate(GVariant* parameters) {
        return click(parameters, MouseButton::Middle);
    }
    // The host opens the menu itself; the program only hears of the click.
    dbus::Answer context_menu(GVariant* parameters) {
        return click(parameters, MouseButton::Right);
    }
    // Scroll is acknowledged with an empty reply and otherwise ignored.
    dbus::Answer scroll(GVariant*) { return dbus::Reply{}; }

    // The host sends x and y as an (ii) pair. The event is always reported as a button release.
    dbus::Answer click(GVariant* parameters, MouseButton button) {
        std::int32_t x = 0;
        std::int32_t y = 0;
        g_variant_get(parameters, "(ii)", &x, &y);
        TrayEvent event;
        event.kind = TrayEvent::Kind::Click;
        event.id = id_;
        event.position = {static_cast<double>(x), static_cast<double>(y)};
        event.button = button;
        event.state = ButtonState::Up;
        if (!on_tray_event_) {
            return dbus::Reply{};
        }
        // Copied: the handler may end the program and with it this tray.
        return dbus::Reply{nullptr, [this, handler = on_tray_event_, event = std::move(event)] {
                               handler(*this, event);
                           }};
    }

    // Runs for every appearance of a watcher, so a restarted panel's watcher also learns of the
    // item. The reply to the registration is fetched and dropped.
    static void on_watcher_appeared(GDBusConnection* connection, const char*, const char*,
                                    void* self) noexcept {
        run_guarded("StatusNotifierWatcher appeared", [&] {
            auto* tray = static_cast<Tray*>(self);
            // A watcher that refuses us is no failure: the item stays on the bus for the next.
            g_dbus_connection_call(
                connection, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                g_variant_new("(s)", tray->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                nullptr,
                [](GObject* source, GAsyncResult* result, void*) noexcept {
                    GVariant* reply =
                        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                    if (reply != nullptr) {
                        g_variant_unref(reply);
                    }
                },
                nullptr);
            // Only the first answer of the watch starts the host question, so a watcher that later
            // comes back does not trigger a second no-host report.
            if (!tray->host_known_) {
                tray->host_known_ = true;
                tray->ask_for_host();
            }
        });
    }

    // If the first answer is that no watcher exists, there is no host, and that is reported once.
    // Vanishings after a watcher has been seen report nothing.
    static void on_watcher_vanished(GDBusConnection*, const char*, void* self) noexcept {
        run_guarded("StatusNotifierWatcher vanished", [&] {
            auto* tray = static_cast<Tray*>(self);
            if (!tray->host_known_) {
                tray->host_known_ = true;
                tray->report_no_host();
            }
        });
    }

    // A watcher may run with no host to draw its items (a panel that is still starting, a
    // desktop's own watcher with its tray switched off).
    void ask_for_host() {
        // Reads the watcher's IsStatusNotifierHostRegistered property with a two-second timeout
        // and the tray's cancellable. The tray itself is passed to the callback as self.
        g_dbus_connection_call(
            connection_, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, host_query_timeout_ms, cancellable_,
            [](GObject* source, GAsyncResult* result, void* self) noexcept {
                run_guarded("IsStatusNotifierHostRegistered", [&] {
                    GError* error = nullptr;
                    GVariant* reply =
                        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                    // A timeout or any other error counts as no host. A cancellation comes only
                    // from the destructor, and then self must not be touched.
                    if (reply == nullptr) {
                        const bool cancelled =
                            g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) != FALSE;
                        g_error_free(error);
                        if (!cancelled) {
                            // A watcher that cannot say counts as none.
                            static_cast<Tray*>(self)->report_no_host();
                        }
                        return;
                    }
                    GVariant* value = nullptr;
                    g_variant_get(reply, "(v)", &value);
                    // A value that is not a boolean counts as no host registered.
                    const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                                            g_variant_get_boolean(value) != FALSE;
                    g_variant_unref(value);
                    g_variant_unref(reply);
                    if (!registered) {
                        static_cast<Tray*>(self)->report_no_host();
                    }
                });
            },
            this);
    }

    // The handler runs on a local copy, so it survives even if it ends the program and with it
    // this tray.
    void report_no_host() {
        if (on_no_host_) {
            // Copied: the handler may end the program and with it this tray.
            const auto handler = on_no_host_;
            handler(app_);
        }
    }

    AppHandle& app_;
    std::string id_;
    std::string tooltip_;
    std::vector<sni::Pixmap> pixmaps_;
    std::string icon_name_;
    std::string icon_theme_path_;
    std::vector<MenuEntry> menu_entries_;
    bool menu_on_left_click_ = false;
    std::function<void(AppHandle&, const MenuEvent&)> on_menu_event_;  // moved into the menu
    std::function<void(TrayIcon&, const TrayEvent&)> on_tray_event_;
    std::function<void(AppHandle&)> on_no_host_;

    // Null until start connects. The destructor checks it before flushing and closing.
    GDBusConnection* connection_ = nullptr;
    GCancellable* cancellable_ = g_cancellable_new();
    // Set once the first watcher answer has decided whether the host question is asked or no host
    // is reported.
    bool host_known_ = false;
    std::unique_ptr<dbusmenu::Menu> menu_;
    // Zero means not registered, or not watching, respectively. The destructor skips either when
    // it is zero.
    unsigned registration_ = 0;
    unsigned watch_ = 0;
    // Empty until claim_name succeeds, and then returned by bus_name().
    std::string bus_name_;
};

}  // namespace

// Defined out of line so that a Tray can be destroyed through a SniTray pointer.
SniTray::~SniTray() = default;

// If start fails, the unique_ptr goes out of scope and the Tray destructor undoes whatever start
// had set up.
std::expected<std::unique_ptr<SniTray>, std::string> SniTray::create(AppHandle& app,
                                                                     TrayDescription description) {
    auto tray = std::make_unique<Tray>(app, std::move(description));
    if (auto started = tray->start(); !started) {
        return std::unexpected(started.error());
    }
    return tray;
}

}  // namespace halvoren::platform::webshell

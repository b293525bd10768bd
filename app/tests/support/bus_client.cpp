/*
 * Supplies the host side of the tray tests. BusClient makes blocking method calls and property
 * reads on a test bus and records signals. Watcher claims the org.kde.StatusNotifierWatcher name
 * and records what trays register and how often they ask about a host. run_until spins GLib's
 * default main context until a condition holds or time runs out. Both classes open a private
 * connection each through connect and close it in their destructors. Their bus calls are
 * asynchronous, and the callbacks run only when the default context is iterated, so every wait
 * goes through run_until; while it spins, a tray in the same process also handles the calls it
 * receives.
 */
#include "support/bus_client.h"

#include <stdexcept>

#include "devtools/tray_watcher/watcher_interface.h"

namespace halvoren::test_support {

namespace {

// Opens a new, unshared connection. The client-authentication and message-bus flags make GDBus
// authenticate and register with the bus, so the connection gets a unique name and may own names.
// Failure throws with GLib's message.
GDBusConnection* connect(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) {
        std::string text = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot reach the test bus: " + text);
    }
    return connection;
}

}  // namespace

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // done is checked before the deadline, so a condition that already holds returns true even
    // with a zero timeout.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Wakes at least every few milliseconds, as replies come in on GDBus's own thread.
        GSource* tick = g_timeout_source_new(5);
        g_source_set_callback(
            tick, [](void*) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(tick, nullptr);
        // Blocks until some source is ready; the 5 ms timer makes sure it returns, so that done
        // and the deadline are checked again.
        g_main_context_iteration(nullptr, TRUE);
        // The timer is removed even when another source woke the loop first.
        g_source_destroy(tick);
        g_source_unref(tick);
    }
    return true;
}

void run_for(std::chrono::milliseconds duration) {
    // The condition never holds, so this spins for the whole duration and dispatches whatever
    // arrives meanwhile.
    run_until([] { return false; }, duration);
}

BusClient::BusClient(const std::string& address) : connection_(connect(address)) {}

BusClient::~BusClient() {
    // Signal subscriptions are removed first, since their callbacks write into this object.
    for (unsigned id : subscriptions_) {
        g_dbus_connection_signal_unsubscribe(connection_, id);
    }
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

std::expected<Variant, std::string> BusClient::call(const std::string& destination,
                                                    const std::string& path,
                                                    const std::string& interface,
                                                    const std::string& method,
                                                    GVariant* parameters) {
    // The callback fills outcome on this stack frame, and the wait below reads done to know that
    // it has run.
    struct Outcome {
        bool done = false;
        GVariant* reply = nullptr;
        std::string error;
    } outcome;
    g_dbus_connection_call(
        connection_, destination.c_str(), path.c_str(), interface.c_str(), method.c_str(),
        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, void* data) {
            auto* out = static_cast<Outcome*>(data);
            GError* error = nullptr;
            out->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (out->reply == nullptr) {
                // Strips the remote error name that GDBus puts in front of the message, so callers
                // see the text the tray replied with.
                g_dbus_error_strip_remote_error(error);
                out->error = error->message;
                g_error_free(error);
            }
            out->done = true;
        },
        &outcome);
    // Any reply or error ends the wait; only silence for 10 seconds throws.
    if (!run_until([&] { return outcome.done; }, std::chrono::seconds(10))) {
        throw std::runtime_error("no reply to " + method);
    }
    if (outcome.reply == nullptr) {
        return std::unexpected(outcome.error);
    }
    // The Variant takes over the reference from call_finish.
    return Variant(outcome.reply);
}

std::expected<Variant, std::string> BusClient::property(const std::string& destination,
                                                        const std::string& path,
                                                        const std::string& interface,
                                                        const std::string& name) {
    // Properties.Get answers (v). The boxed value is unwrapped and returned as a new reference,
    // and the reply itself is released on return.
    auto reply = call(destination, path, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", interface.c_str(), name.c_str()));
    if (!reply) {
        return std::unexpected(reply.error());
    }
    GVariant* value = nullptr;
    g_variant_get(reply->get(), "(v)", &value);
    return Variant(value);
}

bool BusClient::has_owner(const std::string& name) {
    auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameHasOwner", g_variant_new("(s)", name.c_str()));
    gboolean owned = FALSE;
    // A failed call counts as not owned.
    if (reply) {
        g_variant_get(reply->get(), "(b)", &owned);
    }
    return owned;
}

void BusClient::record_signals(const std::string& sender) {
    // Only the sender is filtered, so any path, interface and member match. Each signal is stored
    // with its own reference to the parameters.
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        connection_, sender.c_str(), nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char* from, const char* path, const char* interface,
           const char* member, GVariant* parameters, void* self) {
            static_cast<BusClient*>(self)->signals_.push_back(
                {from, path, interface, member, Variant(g_variant_ref(parameters))});
        },
        this, nullptr));
    // The bus handles one connection's messages in order: once this call is answered, it
    // has the match rule, and no signal sent after that can slip past.
    (void)call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
               nullptr);
}

int BusClient::count_signals(const std::string& member) const {
    int count = 0;
    for (const auto& signal : signals_) {
        // Counts recorded signals by member name only, whatever their interface or path.
        count += signal.member == member ? 1 : 0;
    }
    return count;
}

Watcher::Watcher(const std::string& address, bool host)
    : connection_(connect(address)), host_(host) {
    // The watcher interface is parsed from XML and registered at /StatusNotifierWatcher before the
    // name is claimed, so a tray that finds the name can call the object at once.
    GDBusNodeInfo* node =
        g_dbus_node_info_new_for_xml(halvoren::devtools::watcher_interface_xml, nullptr);
    // The table is static and shared by every Watcher; each registration passes its own Watcher as
    // user data.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, void* self) {
            const char* service = nullptr;
            // Every method is read as taking one string. Only RegisterStatusNotifierItem records
            // it, and every method gets an empty reply.
            g_variant_get(parameters, "(&s)", &service);
            if (std::string(method) == "RegisterStatusNotifierItem") {
                static_cast<Watcher*>(self)->registered_.emplace_back(service);
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
           void* self) -> GVariant* {
            const std::string property = name;
            // Lists the names registered so far; the strings are copied into the new variant.
            if (property == "RegisteredStatusNotifierItems") {
                std::vector<const char*> items;
                for (const auto& item : static_cast<Watcher*>(self)->registered_) {
                    items.push_back(item.c_str());
                }
                return g_variant_new_strv(items.data(), static_cast<gssize>(items.size()));
            }
            if (property == "IsStatusNotifierHostRegistered") {
                auto* watcher = static_cast<Watcher*>(self);
                // Each read is counted, which lets tests see that the tray has asked, and is
                // answered with the host flag given at construction.
                ++watcher->host_questions_;
                return g_variant_new_boolean(watcher->host_ ? TRUE : FALSE);
            }
            // Any other property reads as int32 zero.
            return g_variant_new_int32(0);
        },
        nullptr,
        {}};
    registration_ =
        g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    owner_ = g_bus_own_name_on_connection(
        connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, void* self) {
            static_cast<Watcher*>(self)->owned_ = true;
        },
        nullptr, this, nullptr);
    // Waits, within run_until's default timeout, until the name is acquired, so a tray started
    // after construction finds the watcher.
    if (!run_until([this] { return owned_; })) {
        throw std::runtime_error("the test watcher did not get its name");
    }
}

Watcher::~Watcher() {
    // The name is released first so the tray sees the watcher vanish; the object is unregistered
    // before the connection is closed and freed.
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

}  // namespace halvoren::test_support

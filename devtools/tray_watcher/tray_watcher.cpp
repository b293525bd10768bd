// org.kde.StatusNotifierWatcher on the session bus, standing in for a panel's notification
// area: it takes the items' registrations and says that a host draws them.
//
//   halvoren-tray-watcher [--no-host]
//
// Prints "ready" once it owns the watcher's name and "registered <item>" for each item, on
// standard output. With --no-host it says that no host is registered. Ends on SIGTERM or
// SIGINT, or when the bus goes (GIO's shared connection ends the process then); exit code 1
// when the name is taken or the bus cannot be reached.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "watcher_interface.h"

namespace {

struct Watcher {
    GMainLoop* loop = nullptr;
    bool host = true;
    int exit_code = 0;
    std::vector<std::string> items;
};

void method_call(GDBusConnection* connection, const char* sender, const char*, const char*,
                 const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                 void* data) {
    auto* watcher = static_cast<Watcher*>(data);
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
        // An item may name its object path alone; its bus name is then the sender's.
        const std::string item = service[0] == '/' ? std::string(sender) : std::string(service);
        watcher->items.push_back(item);
        g_dbus_connection_emit_signal(
            connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
            "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
        std::printf("registered %s\n", item.c_str());
        std::fflush(stdout);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* get_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                       GError**, void* data) {
    auto* watcher = static_cast<Watcher*>(data);
    if (std::strcmp(name, "RegisteredStatusNotifierItems") == 0) {
        std::vector<const char*> items;
        items.reserve(watcher->items.size());
        for (const auto& item : watcher->items) {
            items.push_back(item.c_str());
        }
        return g_variant_new_strv(items.data(), static_cast<gssize>(items.size()));
    }
    if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) {
        return g_variant_new_boolean(watcher->host ? TRUE : FALSE);
    }
    return g_variant_new_int32(0);
}

gboolean quit(void* data) {
    g_main_loop_quit(static_cast<Watcher*>(data)->loop);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    Watcher watcher;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-host") == 0) {
            watcher.host = false;
        } else {
            std::fprintf(stderr, "usage: %s [--no-host]\n", argv[0]);
            return 2;
        }
    }
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (connection == nullptr) {
        std::fprintf(stderr, "tray watcher: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    GDBusNodeInfo* node =
        g_dbus_node_info_new_for_xml(halvoren::devtools::watcher_interface_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {method_call, get_property, nullptr, {}};
    g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0],
                                      &vtable, &watcher, nullptr, nullptr);
    g_dbus_node_info_unref(node);

    watcher.loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, quit, &watcher);
    g_unix_signal_add(SIGINT, quit, &watcher);
    g_bus_own_name_on_connection(
        connection, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const char*, void*) {
            std::printf("ready\n");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const char* name, void* data) {
            auto* self = static_cast<Watcher*>(data);
            std::fprintf(stderr, "tray watcher: cannot own %s\n", name);
            self->exit_code = 1;
            g_main_loop_quit(self->loop);
        },
        &watcher, nullptr);
    g_main_loop_run(watcher.loop);
    g_main_loop_unref(watcher.loop);
    g_object_unref(connection);
    return watcher.exit_code;
}

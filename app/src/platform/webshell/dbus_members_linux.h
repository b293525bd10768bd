// The members of an exported D-Bus interface as tables: one small function per method or
// property, found by name, so that what the bus may call is listed in one place.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/webshell/callback_guard_glib.h"

namespace halvoren::platform::webshell::dbus {

struct Failure {
    GDBusError code = G_DBUS_ERROR_FAILED;
    std::string message;
};

struct Reply {
    GVariant* value = nullptr;  // the out-arguments as one tuple; null when there are none
    // Runs once the reply is on its way. It may end the program and take the object with
    // it, so it is the last thing done for a call.
    std::function<void()> then = nullptr;
};

using Answer = std::expected<Reply, Failure>;

template <class Object>
struct Method {
    std::string_view name;
    Answer (Object::*handle)(GVariant* parameters);
};

template <class Object>
struct Property {
    std::string_view name;
    GVariant* (*get)(const Object& object);
};

template <class Member, std::size_t N>
const Member* find(const Member (&members)[N], std::string_view name) {
    for (const Member& member : members) {
        if (member.name == name) {
            return &member;
        }
    }
    return nullptr;
}

// Answers `invocation` exactly once, whatever the method's handler does.
template <class Object, std::size_t N>
void answer_call(Object& object, const Method<Object> (&methods)[N], const char* name,
                 GVariant* parameters, GDBusMethodInvocation* invocation) noexcept {
    const Method<Object>* method = find(methods, name);
    if (method == nullptr) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "No method %s", name);
        return;
    }
    std::optional<Answer> answer;
    if (!run_guarded(name, [&] { answer = (object.*method->handle)(parameters); })) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                              "%s failed", name);
        return;
    }
    if (!answer->has_value()) {
        g_dbus_method_invocation_return_error_literal(
            invocation, G_DBUS_ERROR, answer->error().code, answer->error().message.c_str());
        return;
    }
    g_dbus_method_invocation_return_value(invocation, (*answer)->value);
    if ((*answer)->then) {
        run_guarded(name, (*answer)->then);
    }
}

// A property's value, or null with `error` set.
template <class Object, std::size_t N>
GVariant* read_property(const Object& object, const Property<Object> (&properties)[N],
                        const char* name, GError** error) noexcept {
    const Property<Object>* property = find(properties, name);
    if (property == nullptr) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
        return nullptr;
    }
    GVariant* value = nullptr;
    if (!run_guarded(name, [&] { value = property->get(object); })) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "Could not read %s", name);
    }
    return value;
}

}  // namespace halvoren::platform::webshell::dbus

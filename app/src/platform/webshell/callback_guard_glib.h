// GLib, GIO, GTK and WebKit call back through C frames that an exception cannot pass: one
// that escapes ends the process, or worse, unwinds past their cleanup. Every entry point
// from them runs its body here.
#pragma once

#include <glib.h>

#include <exception>
#include <utility>

namespace halvoren::platform::webshell {

// Runs `body`; anything it throws is logged under `where` and comes back as false.
template <class Body>
bool run_guarded(const char* where, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
        return true;
    } catch (const std::exception& e) {
        g_warning("%s: %s", where, e.what());
    } catch (...) {
        g_warning("%s: unknown exception", where);
    }
    return false;
}

}  // namespace halvoren::platform::webshell

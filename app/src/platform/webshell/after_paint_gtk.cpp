#include "platform/webshell/after_paint_gtk.h"

#include "platform/webshell/callback_guard_glib.h"

namespace halvoren::platform::webshell {

namespace {

// A window whose frame clock never ticks (frozen by a compositor that stopped answering)
// must not keep the page's calls forever.
constexpr guint paint_bound_ms = 250;

}  // namespace

AfterPaint::~AfterPaint() {
    drop();
}

void AfterPaint::submit(CommandCall call) {
    waiting_.push_back(std::move(call));
    if (clock_ != nullptr || idle_source_ != 0) {
        return;
    }
    GdkFrameClock* clock = window_ != nullptr && gtk_widget_get_mapped(window_)
                               ? gtk_widget_get_frame_clock(window_)
                               : nullptr;
    if (clock == nullptr) {
        run_waiting();
        return;
    }
    clock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
    paint_handler_ = g_signal_connect(clock_, "after-paint", G_CALLBACK(on_after_paint), this);
    late_source_ = g_timeout_add(paint_bound_ms, on_late, this);
    gdk_frame_clock_request_phase(clock_, GDK_FRAME_CLOCK_PHASE_PAINT);
}

void AfterPaint::drop() {
    stop_waiting();
    if (idle_source_ != 0) {
        g_source_remove(idle_source_);
        idle_source_ = 0;
    }
    waiting_.clear();
}

void AfterPaint::on_after_paint(GdkFrameClock*, gpointer self) {
    static_cast<AfterPaint*>(self)->painted();
}

gboolean AfterPaint::on_late(gpointer self) {
    auto* gate = static_cast<AfterPaint*>(self);
    gate->late_source_ = 0;
    gate->painted();
    return G_SOURCE_REMOVE;
}

gboolean AfterPaint::on_idle(gpointer self) {
    auto* gate = static_cast<AfterPaint*>(self);
    gate->idle_source_ = 0;
    gate->run_waiting();
    return G_SOURCE_REMOVE;
}

void AfterPaint::painted() {
    stop_waiting();
    // Idle comes after the redraws and the web view's pending updates, so the frame is out
    // on the display before the first call holds the loop.
    if (idle_source_ == 0) {
        idle_source_ = g_idle_add(on_idle, this);
    }
}

void AfterPaint::stop_waiting() {
    if (clock_ != nullptr) {
        g_signal_handler_disconnect(clock_, paint_handler_);
        g_object_unref(clock_);
        clock_ = nullptr;
        paint_handler_ = 0;
    }
    if (late_source_ != 0) {
        g_source_remove(late_source_);
        late_source_ = 0;
    }
}

void AfterPaint::run_waiting() {
    if (window_ != nullptr) {
        gdk_display_flush(gtk_widget_get_display(window_));
    }
    // Calls that come while these run wait for a paint of their own.
    std::deque<CommandCall> now;
    now.swap(waiting_);
    for (CommandCall& call : now) {
        // The page's promise settles on every path, a failure inside the program included.
        if (!run_guarded("command", [&] { run_(call); }) && !call.answered()) {
            run_guarded("command", [&] { call.reject(json::Value("internal error")); });
        }
    }
}

}  // namespace halvoren::platform::webshell

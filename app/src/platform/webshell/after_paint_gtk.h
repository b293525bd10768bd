// Commands run on the main thread and hold the window until they end. One that starts
// before the window has drawn the page's latest frame keeps the frame before it on screen
// for as long as it runs: a prompt just answered still painted, a busy state never seen.
// So the page's calls wait for the window's next paint, and start once the loop is idle.
#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <functional>

#include "platform/webshell/command_call.h"

namespace halvoren::platform::webshell {

class AfterPaint {
  public:
    using Run = std::function<void(CommandCall&)>;

    AfterPaint(GtkWidget* window, Run run) : window_(window), run_(std::move(run)) {}
    ~AfterPaint();
    AfterPaint(const AfterPaint&) = delete;
    AfterPaint& operator=(const AfterPaint&) = delete;

    // Runs the call after the next paint, in the order calls came; at once while the window
    // is not on screen, since nothing would be drawn.
    void submit(CommandCall call);
    // Drops the calls that wait, unanswered: their page is gone.
    void drop();

  private:
    static void on_after_paint(GdkFrameClock* clock, gpointer self);
    static gboolean on_idle(gpointer self);
    static gboolean on_late(gpointer self);
    void painted();
    void stop_waiting();
    void run_waiting();

    GtkWidget* window_;
    Run run_;
    std::deque<CommandCall> waiting_;
    GdkFrameClock* clock_ = nullptr;
    gulong paint_handler_ = 0;
    guint late_source_ = 0;
    guint idle_source_ = 0;
};

}  // namespace halvoren::platform::webshell

// The page's prompt() as a dialog of the program's own: the window's title, the page's
// message, a text field with a "Browse…" button that fills it from the desktop's file
// chooser, Cancel and OK.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace halvoren::platform::webshell {

class PromptDialog {
  public:
    // Shows the dialog for a prompt of the page shown in parent and answers the page when
    // it closes: the field's text on OK, null on Cancel. Returns at once; the dialog lives
    // until it is answered, closed, or its parent goes.
    static PromptDialog* open(GtkWindow* parent, WebKitScriptDialog* prompt);

    // Answers the page as Cancel would and closes the dialog (the page has gone).
    void cancel();

    // Called once the dialog has gone, on whichever path.
    void on_gone(void (*callback)(gpointer), gpointer data) {
        gone_ = callback;
        gone_data_ = data;
    }

  private:
    PromptDialog(GtkWindow* parent, WebKitScriptDialog* prompt);
    ~PromptDialog();

    // Each only calls the toolkit, which throws nothing.
    static void on_response(GtkDialog* dialog, gint response, gpointer self) noexcept;
    static void on_browse(GtkButton* button, gpointer self) noexcept;
    static void on_chosen(GtkNativeDialog* chooser, gint response, gpointer self) noexcept;
    static void on_destroy(GtkWidget* widget, gpointer self) noexcept;

    WebKitScriptDialog* prompt_;
    GtkWidget* dialog_ = nullptr;
    GtkWidget* entry_ = nullptr;
    GtkFileChooserNative* chooser_ = nullptr;
    void (*gone_)(gpointer) = nullptr;
    gpointer gone_data_ = nullptr;
};

}  // namespace halvoren::platform::webshell

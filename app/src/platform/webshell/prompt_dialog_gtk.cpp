#include "platform/webshell/prompt_dialog_gtk.h"

namespace halvoren::platform::webshell {

PromptDialog* PromptDialog::open(GtkWindow* parent, WebKitScriptDialog* prompt) {
    return new PromptDialog(parent, prompt);  // deletes itself when the dialog goes
}

PromptDialog::PromptDialog(GtkWindow* parent, WebKitScriptDialog* prompt)
    : prompt_(webkit_script_dialog_ref(prompt)) {
    const char* title = parent != nullptr ? gtk_window_get_title(parent) : nullptr;
    dialog_ = gtk_dialog_new_with_buttons(
        title != nullptr ? title : "", parent,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "_Cancel",
        GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
    GtkDialog* dialog = GTK_DIALOG(dialog_);
    gtk_dialog_set_default_response(dialog, GTK_RESPONSE_OK);
    gtk_window_set_resizable(GTK_WINDOW(dialog_), FALSE);

    GtkWidget* content = gtk_dialog_get_content_area(dialog);
    gtk_container_set_border_width(GTK_CONTAINER(content), 12);
    gtk_box_set_spacing(GTK_BOX(content), 8);
    GtkWidget* message = gtk_label_new(webkit_script_dialog_get_message(prompt_));
    gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(message), 60);
    gtk_label_set_xalign(GTK_LABEL(message), 0);
    gtk_box_pack_start(GTK_BOX(content), message, FALSE, FALSE, 0);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    entry_ = gtk_entry_new();
    const char* default_text = webkit_script_dialog_prompt_get_default_text(prompt_);
    gtk_entry_set_text(GTK_ENTRY(entry_), default_text != nullptr ? default_text : "");
    gtk_entry_set_activates_default(GTK_ENTRY(entry_), TRUE);
    gtk_entry_set_width_chars(GTK_ENTRY(entry_), 48);
    // The message is the field's label, and its name: a screen reader says it on focus.
    gtk_label_set_mnemonic_widget(GTK_LABEL(message), entry_);
    atk_object_set_name(gtk_widget_get_accessible(entry_),
                        webkit_script_dialog_get_message(prompt_));
    gtk_box_pack_start(GTK_BOX(row), entry_, TRUE, TRUE, 0);
    GtkWidget* browse = gtk_button_new_with_mnemonic("_Browse…");
    g_signal_connect(browse, "clicked", G_CALLBACK(on_browse), this);
    gtk_box_pack_start(GTK_BOX(row), browse, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), row, FALSE, FALSE, 0);

    g_signal_connect(dialog_, "response", G_CALLBACK(on_response), this);
    g_signal_connect(dialog_, "destroy", G_CALLBACK(on_destroy), this);
    gtk_widget_show_all(dialog_);
    gtk_widget_grab_focus(entry_);
    gtk_window_present(GTK_WINDOW(dialog_));
}

PromptDialog::~PromptDialog() {
    if (chooser_ != nullptr) {
        g_signal_handlers_disconnect_by_data(chooser_, this);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser_));
        g_object_unref(chooser_);
    }
    // Closing answers the page: with the text if one was set, else null.
    webkit_script_dialog_close(prompt_);
    webkit_script_dialog_unref(prompt_);
}

void PromptDialog::cancel() {
    gtk_widget_destroy(dialog_);
}

void PromptDialog::on_response(GtkDialog*, gint response, gpointer self) noexcept {
    auto* prompt = static_cast<PromptDialog*>(self);
    if (response == GTK_RESPONSE_OK) {
        webkit_script_dialog_prompt_set_text(prompt->prompt_,
                                             gtk_entry_get_text(GTK_ENTRY(prompt->entry_)));
    }
    gtk_widget_destroy(prompt->dialog_);
    // The answer may start a command that holds the main loop for a while (a scan): the
    // dialog must be off the screen before it does.
    gdk_display_flush(gdk_display_get_default());
}

void PromptDialog::on_browse(GtkButton*, gpointer self) noexcept {
    auto* prompt = static_cast<PromptDialog*>(self);
    if (prompt->chooser_ != nullptr) {
        return;
    }
    // The native chooser, so that sandboxed desktops show their portal's.
    prompt->chooser_ =
        gtk_file_chooser_native_new("Choose a file", GTK_WINDOW(prompt->dialog_),
                                    GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(prompt->chooser_), TRUE);
    g_signal_connect(prompt->chooser_, "response", G_CALLBACK(on_chosen), prompt);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(prompt->chooser_));
}

void PromptDialog::on_chosen(GtkNativeDialog* chooser, gint response, gpointer self) noexcept {
    auto* prompt = static_cast<PromptDialog*>(self);
    if (response == GTK_RESPONSE_ACCEPT) {
        // A file the chooser can only hand over as an address (no local path) leaves the
        // field as it was: the scan reads local paths.
        if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            if (gchar* text = g_filename_to_utf8(path, -1, nullptr, nullptr, nullptr)) {
                gtk_entry_set_text(GTK_ENTRY(prompt->entry_), text);
                gtk_editable_set_position(GTK_EDITABLE(prompt->entry_), -1);
                g_free(text);
            }
            g_free(path);
        }
    }
    g_signal_handlers_disconnect_by_data(chooser, prompt);
    g_object_unref(prompt->chooser_);
    prompt->chooser_ = nullptr;
    gtk_widget_grab_focus(prompt->entry_);
}

void PromptDialog::on_destroy(GtkWidget*, gpointer self) noexcept {
    auto* prompt = static_cast<PromptDialog*>(self);
    if (prompt->gone_ != nullptr) {
        prompt->gone_(prompt->gone_data_);
    }
    delete prompt;
}

}  // namespace halvoren::platform::webshell

// The dialog backend on GTK 3: modal GtkMessageDialog and GtkFileChooserDialog, transient
// for the calling window and destroyed with it; shown without a nested main loop, and
// answered from their "response" signal. Main thread only.
#include "../dialog_backend.hpp"
#include "shell/plugins/dialog.hpp"

#include <gtk/gtk.h>

#include <filesystem>

namespace shell::detail {

namespace {

// The answer callback travels with the dialog and is freed with it.
template <class Done>
struct Pending {
    // Freed by connect_response's destroy notify when the handler is disconnected, which happens
    // as the dialog is destroyed, so the callback is released even if it never ran.
    Done done;
};

template <class Done>
void connect_response(GtkWidget* dialog, Done done, void (*on_response)(GtkDialog*, int, gpointer)) {
    // The data must outlive this call; the destroy-notify lambda below is the only place it is
    // deleted.
    auto* pending = new Pending<Done>{std::move(done)};
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), pending,
                          [](gpointer data, GClosure*) { delete static_cast<Pending<Done>*>(data); }, GConnectFlags{});
}

void present_over(GtkWidget* dialog, NativeWindow parent) {
    GtkWindow* window = GTK_WINDOW(dialog);
    gtk_window_set_transient_for(window, GTK_WINDOW(parent.window));
    // Modal and destroyed with its parent; presenting rather than running the dialog returns at
    // once, and the answer comes later through "response".
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_destroy_with_parent(window, TRUE);
    gtk_window_present(window);
}

using MessageDone = std::move_only_function<void(std::optional<std::size_t>)>;
using ChooseDone = std::move_only_function<void(std::vector<std::string>)>;

void message_response(GtkDialog* dialog, int response, gpointer data) {
    auto& done = static_cast<Pending<MessageDone>*>(data)->done;
    // Moved out and cleared before the call, so the callback runs at most once even if "response"
    // fires again.
    if (done) {
        auto call = std::move(done);
        done = nullptr;
        // Button ids are their indices, so they are non-negative; GTK's own responses, such as
        // closing the window, are negative and become nullopt. With buttons {"Yes", "No"},
        // clicking "No" reports 1.
        call(response >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(response)) : std::nullopt);
    }
    // Destroying the dialog also disconnects the handler, which frees the Pending.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void choose_response(GtkDialog* dialog, int response, gpointer data) {
    auto& done = static_cast<Pending<ChooseDone>*>(data)->done;
    if (done) {
        std::vector<std::string> paths;
        // Only accept yields paths; cancel or close reports an empty vector.
        if (response == GTK_RESPONSE_ACCEPT) {
            // GTK allocates the list and each name in it; each name is copied, then freed, and the
            // list is freed last.
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            for (GSList* f = files; f; f = f->next) {
                paths.emplace_back(static_cast<char*>(f->data));
                g_free(f->data);
            }
            g_slist_free(files);
        }
        auto call = std::move(done);
        done = nullptr;
        call(std::move(paths));
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

GtkMessageType message_type(MessageBox::Kind kind) {
    switch (kind) {
        case MessageBox::Kind::warning: return GTK_MESSAGE_WARNING;
        case MessageBox::Kind::error: return GTK_MESSAGE_ERROR;
        case MessageBox::Kind::info: break;
    }
    return GTK_MESSAGE_INFO;
}

void set_default_path(GtkFileChooser* chooser, const FileChooser& c) {
    namespace fs = std::filesystem;
    if (c.default_path.empty()) return;
    const fs::path path(c.default_path);
    std::error_code ec;
    // Errors from is_directory or exists go to `ec` and count as false, so such a path falls
    // through to the later cases.
    if (fs::is_directory(path, ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else if (c.save) {
        if (path.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    } else if (fs::exists(path, ec)) {
        // Open with an existing file: it is preselected in its folder.
        gtk_file_chooser_set_filename(chooser, path.c_str());
    } else if (path.has_parent_path()) {
        // Open with a missing file: only its folder is shown.
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    }
}

class GtkDialogBackend final : public DialogBackend {
public:
    void message(NativeWindow parent, MessageBox box, MessageDone done) override {
        // "%s" keeps the page's text from being read as a format string; GTK_BUTTONS_NONE leaves
        // only the caller's buttons.
        GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(parent.window), GTK_DIALOG_MODAL, message_type(box.kind),
                                                   GTK_BUTTONS_NONE, "%s", box.text.c_str());
        if (!box.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
        // Plain labels: a page's text is not parsed for mnemonics or markup.
        for (std::size_t i = 0; i < box.buttons.size(); ++i) {
            GtkWidget* button = gtk_button_new_with_label(box.buttons[i].c_str());
            gtk_widget_set_can_default(button, TRUE);
            gtk_widget_show(button);
            gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, static_cast<int>(i));
        }
        // Response 0 is the first button, made the default that Enter activates; set_can_default
        // above lets it take that role.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
        connect_response(dialog, std::move(done), &message_response);
        present_over(dialog, parent);
    }

    void choose(NativeWindow parent, FileChooser c, ChooseDone done) override {
        // `save` wins over `directory`: with both set, the dialog is a save dialog.
        const GtkFileChooserAction action = c.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                            : c.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
        const char* title = !c.title.empty() ? c.title.c_str() : c.save ? "Save File" : "Open File";
        GtkWidget* dialog = gtk_file_chooser_dialog_new(title, GTK_WINDOW(parent.window), action, "_Cancel",
                                                        GTK_RESPONSE_CANCEL, c.save ? "_Save" : "_Open",
                                                        GTK_RESPONSE_ACCEPT, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, c.multiple);
        gtk_file_chooser_set_create_folders(chooser, c.can_create_directories);
        // Overwrite confirmation applies only in save mode.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        for (const auto& f : c.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            // "png" becomes "*.png"; "*" stays "*", matching every file.
            for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
            gtk_file_chooser_add_filter(chooser, filter);
        }
        set_default_path(chooser, c);
        connect_response(dialog, std::move(done), &choose_response);
        present_over(dialog, parent);
    }
};

}  // namespace

// Stateless; every dialog is built and owned per call.
std::shared_ptr<DialogBackend> make_dialog_backend() { return std::make_shared<GtkDialogBackend>(); }

}  // namespace shell::detail

// The plug-in as the application registers it, over this platform's backend.
namespace shell::plugins::dialog {
shell::Plugin plugin() { return detail::dialog_plugin(detail::make_dialog_backend()); }
}  // namespace shell::plugins::dialog

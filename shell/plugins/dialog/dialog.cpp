// Native dialogs: reads the page clients' arguments (old and new forms), shows the box
// or chooser over the calling window from the main thread, and answers when the user
// responds. Handler on runtime threads; nothing here waits for the user.
#include "dialog_backend.hpp"
#include "core.hpp"

#include "shell/handle.hpp"

namespace shell::detail {

namespace {

using nlohmann::json;

// Gives nullopt both when the key is absent and when its value is not a string, so a value of the
// wrong type silently takes the caller's default rather than raising an argument error.
std::optional<std::string> text_field(const json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The clients' button sets: a name ("OkCancel") or a one-key object of custom labels.
std::expected<std::vector<std::string>, std::string> button_labels(const json& buttons) {
    // Label order matters: the last label is the one chosen when the box is closed without a
    // button, so each named set ends with its cancelling button.
    if (buttons.is_string()) {
        const auto name = buttons.get<std::string>();
        if (name == "Ok") return std::vector<std::string>{"Ok"};
        if (name == "OkCancel") return std::vector<std::string>{"Ok", "Cancel"};
        if (name == "YesNo") return std::vector<std::string>{"Yes", "No"};
        if (name == "YesNoCancel") return std::vector<std::string>{"Yes", "No", "Cancel"};
        return std::unexpected("unknown buttons " + name);
    }
    // Each custom key with the exact number of labels it needs: "OkCustom" takes one string, the
    // other two take an array of exactly that many strings.
    const std::pair<const char*, std::size_t> customs[] = {{"OkCustom", 1}, {"OkCancelCustom", 2}, {"YesNoCancelCustom", 3}};
    if (buttons.is_object() && buttons.size() == 1) {
        for (const auto& [key, count] : customs) {
            if (!buttons.contains(key)) continue;
            const auto& v = buttons[key];
            std::vector<std::string> labels;
            if (count == 1 && v.is_string()) labels.push_back(v.get<std::string>());
            if (count > 1 && v.is_array() && v.size() == count)
                for (const auto& l : v)
                    if (l.is_string()) labels.push_back(l.get<std::string>());
            // A non-string element is skipped, so the count falls short and the key is refused;
            // e.g. {"OkCancelCustom": ["Go", 3]} gives one label instead of 2 and ends in the
            // error below.
            if (labels.size() == count) return labels;
        }
    }
    return std::unexpected(std::string("buttons must be a button set name or custom labels"));
}

// "message" is the only required argument (argument error if missing or not a string); title
// defaults to empty, and any kind other than "warning" or "error" leaves the kind MessageBox
// starts with.
std::expected<MessageBox, std::string> read_box(const Invoke& inv, std::string_view command) {
    const auto& a = inv.args;
    MessageBox box;
    auto text = arg<std::string>(inv, "message");
    if (!text) return std::unexpected(text.error());
    box.text = std::move(*text);
    box.title = text_field(a, "title").value_or("");
    const auto kind = text_field(a, "kind").value_or("info");
    if (kind == "warning") box.kind = MessageBox::Kind::warning;
    else if (kind == "error") box.kind = MessageBox::Kind::error;
    // ask and confirm always get two buttons with the affirmative one first, because handle
    // resolves true only for index 0; ask also accepts the ok/cancel label keys as a fallback for
    // its yes/no labels.
    if (command == "ask") {
        box.buttons = {text_field(a, "yesButtonLabel").or_else([&] { return text_field(a, "okButtonLabel"); }).value_or("Yes"),
                       text_field(a, "noButtonLabel").or_else([&] { return text_field(a, "cancelButtonLabel"); }).value_or("No")};
    } else if (command == "confirm") {
        box.buttons = {text_field(a, "okButtonLabel").value_or("Ok"), text_field(a, "cancelButtonLabel").value_or("Cancel")};
    } else if (a.contains("buttons") && !a["buttons"].is_null()) {
        auto labels = button_labels(a["buttons"]);
        if (!labels) return std::unexpected(invalid_args(inv.command, "buttons", labels.error()));
        box.buttons = std::move(*labels);
    } else {
        box.buttons = {text_field(a, "okButtonLabel").value_or("Ok")};
    }
    return box;
}

// Missing or non-object options act as {}; a save chooser never selects directories or several
// files whatever the flags say, and folder creation is allowed unless turned off.
FileChooser read_chooser(const Invoke& inv, bool save) {
    const auto it = inv.args.find("options");
    const json options = it != inv.args.end() && it->is_object() ? *it : json::object();
    const auto flag = [&](const char* key, bool fallback) {
        const auto f = options.find(key);
        return f != options.end() && f->is_boolean() ? f->get<bool>() : fallback;
    };
    FileChooser c;
    c.save = save;
    c.directory = !save && flag("directory", false);
    c.multiple = !save && flag("multiple", false);
    c.can_create_directories = flag("canCreateDirectories", true);
    c.title = text_field(options, "title").value_or("");
    c.default_path = text_field(options, "defaultPath").value_or("");
    if (const auto f = options.find("filters"); f != options.end() && f->is_array()) {
        for (const auto& entry : *f) {
            // Malformed filter entries and non-string extensions are dropped instead of refusing
            // the call; a filter without a name gets "".
            if (!entry.is_object()) continue;
            FileFilter filter{text_field(entry, "name").value_or(""), {}};
            if (const auto e = entry.find("extensions"); e != entry.end() && e->is_array())
                for (const auto& ext : *e)
                    if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
            c.filters.push_back(std::move(filter));
        }
    }
    return c;
}

// The window the call came from, on the main thread; a refusal when it is gone.
template <class Show>
void on_caller_window(Invoke& inv, Show show) {
    // The resolver moves into the main-thread job, so from here the job owns the answer: either
    // show takes it or it is rejected below.
    auto core = detail::CoreAccess::core(inv.app);
    core->post_main([core, label = inv.origin.window_label, show = std::move(show),
                     resolver = std::move(inv.resolver)]() mutable {
        // Both lookups happen on the main thread at run time: the backend comes from managed state
        // (stored by the plug-in's setup), the window by the calling window's label, which may
        // have closed since the call.
        auto backend = std::static_pointer_cast<DialogBackend>(core->state(typeid(DialogBackend)));
        const NativeWindow window = core->frontend().native_window(label);
        if (!backend || !window) return resolver.reject("no window to show the dialog over");
        show(*backend, window, std::move(resolver));
    });
}

// Returns true for every known command, including those whose arguments were rejected inline; only
// unknown commands return false.
bool handle(Invoke& inv) {
    const auto command = inv.plugin_command();
    if (command == "message" || command == "ask" || command == "confirm") {
        auto box = read_box(inv, command);
        if (!box) return inv.resolver.reject(box.error()), true;
        const bool as_bool = command != "message";
        // The labels are copied before the box moves into the backend, because the answer callback
        // needs them to map an index to a reply.
        on_caller_window(inv, [box = std::move(*box), as_bool](DialogBackend& backend, NativeWindow w, Resolver r) mutable {
            auto labels = box.buttons;
            backend.message(w, std::move(box), [labels = std::move(labels), as_bool, r = std::move(r)](std::optional<std::size_t> i) mutable {
                // Closing the box counts as its last button: the cancelling one of each set.
                const std::size_t chosen = i && *i < labels.size() ? *i : labels.size() - 1;
                // With "OkCancel", a closed box (no index) gives chosen = 1, so message answers
                // "Cancel" and confirm answers false; only index 0 answers true.
                as_bool ? r.resolve(chosen == 0) : r.resolve(labels[chosen]);
            });
        });
    } else if (command == "open" || command == "save") {
        auto chooser = read_chooser(inv, command == "save");
        on_caller_window(inv, [chooser = std::move(chooser)](DialogBackend& backend, NativeWindow w, Resolver r) mutable {
            const bool many = chooser.multiple;
            backend.choose(w, std::move(chooser), [many, r = std::move(r)](std::vector<std::string> paths) mutable {
                // No paths (the chooser was cancelled) answers null; a multiple chooser answers
                // the array, any other only the first path.
                if (paths.empty()) return r.resolve(nullptr);
                many ? r.resolve(paths) : r.resolve(paths.front());
            });
        });
    } else {
        return false;
    }
    return true;
}

}  // namespace

Plugin dialog_plugin(std::shared_ptr<DialogBackend> backend) {
    // The backend becomes managed state so that main-thread jobs can find it by type when a dialog
    // is shown.
    auto setup = [backend](AppHandle& app) -> std::expected<void, std::string> {
        app.manage(backend);
        return {};
    };
    return Plugin{"dialog", std::move(setup), handle};
}

}  // namespace shell::detail

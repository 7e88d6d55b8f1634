// The dialog plug-in's view of the window system: show a message box or a file chooser
// over a window and report the answer later. One implementation per platform, in its own
// file (gtk/dialog_gtk.cpp here), chosen by CMake. Main thread only; never waits.
#pragma once

#include "../../src/core.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell::detail {

struct MessageBox {
    enum class Kind { info, warning, error };
    std::string title;
    std::string text;
    Kind kind = Kind::info;
    std::vector<std::string> buttons;  // in display order, at least one
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct FileChooser {
    bool save = false;
    bool directory = false;
    bool multiple = false;
    bool can_create_directories = true;
    std::string title;
    std::vector<FileFilter> filters;
    std::string default_path;
};

class DialogBackend {
public:
    virtual ~DialogBackend() = default;
    // `done` gets the index of the clicked button, or nullopt when the box was closed
    // some other way (it may also never run, if the window goes first).
    virtual void message(NativeWindow parent, MessageBox box, std::move_only_function<void(std::optional<std::size_t>)> done) = 0;
    // `done` gets the chosen paths; none when cancelled.
    virtual void choose(NativeWindow parent, FileChooser chooser, std::move_only_function<void(std::vector<std::string>)> done) = 0;
};

std::shared_ptr<DialogBackend> make_dialog_backend();

Plugin dialog_plugin(std::shared_ptr<DialogBackend> backend);

}  // namespace shell::detail

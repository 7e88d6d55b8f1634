// The window module's own view of the window system: queries and changes of one
// window given its native objects. One implementation per platform, in its own file
// (gtk/window_gtk.cpp here), chosen by CMake. Main thread only.
#pragma once

#include "../../src/core.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace shell::detail {

// A monitor as the window system reports it (logical pixels, like WindowInfo).
struct MonitorInfo {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    int work_x = 0, work_y = 0, work_width = 0, work_height = 0;  // without panels and docks
    double scale_factor = 1;
};

// The screen around a window: every monitor, which is the primary one and which holds
// the window (indices into `monitors`, or -1), and the pointer (logical pixels).
struct ScreenInfo {
    std::vector<MonitorInfo> monitors;
    int primary = -1;
    int current = -1;
    int cursor_x = 0, cursor_y = 0;
    double cursor_scale = 1;
};

class WindowBackend {
public:
    virtual ~WindowBackend() = default;
    // Everything but the label, which the caller knows.
    virtual WindowInfo info(NativeWindow window) = 0;
    virtual void set_title(NativeWindow window, std::string_view title) = 0;
    // Asks the window to close as its close button does (the page may hold the request).
    virtual void request_close(NativeWindow window) = 0;
    // Closes the window now.
    virtual void destroy(NativeWindow window) = 0;
    virtual ScreenInfo screen(NativeWindow window) = 0;
    // Maximizes a normal resizable window, restores a maximized one.
    virtual void toggle_maximize(NativeWindow window) = 0;
};

// The platform's implementation.
std::shared_ptr<WindowBackend> make_window_backend();

// The "window" module over `backend`; its setup keeps the backend as managed state so
// Window handles reach it too.
Plugin window_module(std::shared_ptr<WindowBackend> backend);

// Runs `work` with window `label`'s native objects and the backend on the main
// thread, or returns an error text when there is no such window or no backend.
template <class T>
std::expected<T, std::string> with_window(AppCore& core, std::string_view label, auto&& work) {
    auto backend = std::static_pointer_cast<WindowBackend>(core.state(typeid(WindowBackend)));
    if (!backend) return std::unexpected(std::string("this shell has no window system"));
    const NativeWindow native = core.frontend().native_window(label);
    if (!native) return std::unexpected("no window labelled " + std::string(label));
    if constexpr (std::is_void_v<T>) {
        work(*backend, native);
        return {};
    } else {
        return work(*backend, native);
    }
}

}  // namespace shell::detail

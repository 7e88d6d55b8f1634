// Windows: creation attributes and a cheap, copyable handle usable from any thread.
// GTK/WebKit objects behind it are touched on the main thread only; calls from
// other threads are queued to it.
#pragma once

#include "shell/runtime.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace shell {

namespace detail {
class AppCore;
}

struct ExternalUrl { std::string url; };
struct AppPath { std::string path; };  // the application's own content at a path
using WindowUrl = std::variant<ExternalUrl, AppPath>;

struct WindowConfig {
    std::string label;
    WindowUrl url = AppPath{"/"};
    std::string title;
    double width = 800, height = 600;  // inner size, logical pixels
    std::optional<std::pair<double, double>> min_size;
    bool center = false;
    bool resizable = true;
    bool decorations = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool fullscreen = false;
    bool visible = true;
    // Run in this order at document start, top frame only, before the page's own scripts.
    std::vector<std::string> init_scripts;
};

// What the window system reports about a window (for tests and the page's window
// commands). Sizes and positions in logical pixels; times scale_factor gives physical.
struct WindowInfo {
    std::string label;
    std::string title;
    std::string url;
    int inner_width = 0, inner_height = 0;  // the web view's area
    int inner_x = 0, inner_y = 0;           // its top-left corner on the screen
    int outer_width = 0, outer_height = 0;  // with the window manager's frame
    int outer_x = 0, outer_y = 0;
    double scale_factor = 1;
    bool visible = false;
    bool fullscreen = false;
    bool resizable = false;
    bool decorated = false;
    bool maximized = false;
    bool minimized = false;
    bool focused = false;
    bool enabled = true;
    bool closable = true;
    bool always_on_top = false;
    bool dark = false;  // the theme it is drawn with
};

using ListenerId = std::uint64_t;

// Native event handler: gets the event's payload as JSON text ("null" when absent).
// Called on a runtime thread; it must not block.
using NativeHandler = std::function<void(const std::string& payload_json)>;

class Window {
public:
    Window(std::shared_ptr<detail::AppCore> core, std::string label);
    const std::string& label() const { return m_label; }

    // Native listener for events emitted (by the page or natively) to this window or to all.
    // The core owns the handler until unlisten or shutdown: capture a WeakAppHandle
    // rather than an AppHandle or Window, which would keep the core alive until then.
    ListenerId listen(std::string event, NativeHandler handler) const;
    void unlisten(ListenerId id) const;

    // Emits to every listener of the application (page and native), like AppHandle::emit.
    std::expected<void, std::string> emit(std::string_view event, const nlohmann::ordered_json& payload) const;

    // Queries the window system; completes on the awaiting task's executor.
    Task<std::expected<WindowInfo, std::string>> info() const;
    // Asks the window to close, as its close button does: listeners hear
    // "tauri://close-requested", and a page that listens for it on this window decides.
    Task<std::expected<void, std::string>> close() const;

private:
    std::shared_ptr<detail::AppCore> m_core;
    std::string m_label;
};

}  // namespace shell

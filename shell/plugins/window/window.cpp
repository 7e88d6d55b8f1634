// The built-in "window" module: the window queries and changes a page may ask for
// ({label, value?}), answered for the calling window unless another label is given.
// Each call is answered from the main thread, through the platform's window backend;
// sizes and positions go to the page in physical pixels.
#include "window_backend.hpp"

#include <algorithm>
#include <cmath>

namespace shell::detail {

namespace {

using nlohmann::ordered_json;
using Query = ordered_json (*)(const WindowInfo&);

// Rounds to nearest: 101 logical at scale 1.5 is 151.5, which becomes 152.
int physical(int logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

ordered_json size(int width, int height, double scale) {
    return {{"width", physical(width, scale)}, {"height", physical(height, scale)}};
}

ordered_json position(int x, int y, double scale) { return {{"x", physical(x, scale)}, {"y", physical(y, scale)}}; }

// handle searches this table by command name, so a new row adds a property command. Each reader
// turns the backend's WindowInfo into the JSON answer.
const std::pair<std::string_view, Query> queries[] = {
    {"title", [](const WindowInfo& i) { return ordered_json(i.title); }},
    {"scale_factor", [](const WindowInfo& i) { return ordered_json(i.scale_factor); }},
    {"inner_size", [](const WindowInfo& i) { return size(i.inner_width, i.inner_height, i.scale_factor); }},
    {"outer_size", [](const WindowInfo& i) { return size(i.outer_width, i.outer_height, i.scale_factor); }},
    {"inner_position", [](const WindowInfo& i) { return position(i.inner_x, i.inner_y, i.scale_factor); }},
    {"outer_position", [](const WindowInfo& i) { return position(i.outer_x, i.outer_y, i.scale_factor); }},
    {"is_visible", [](const WindowInfo& i) { return ordered_json(i.visible); }},
    {"is_fullscreen", [](const WindowInfo& i) { return ordered_json(i.fullscreen); }},
    {"is_minimized", [](const WindowInfo& i) { return ordered_json(i.minimized); }},
    {"is_maximized", [](const WindowInfo& i) { return ordered_json(i.maximized); }},
    {"is_focused", [](const WindowInfo& i) { return ordered_json(i.focused); }},
    {"is_decorated", [](const WindowInfo& i) { return ordered_json(i.decorated); }},
    {"is_resizable", [](const WindowInfo& i) { return ordered_json(i.resizable); }},
    // GTK offers maximizing exactly to resizable windows, and minimizing to every one.
    {"is_maximizable", [](const WindowInfo& i) { return ordered_json(i.resizable); }},
    {"is_minimizable", [](const WindowInfo&) { return ordered_json(true); }},
    {"is_closable", [](const WindowInfo& i) { return ordered_json(i.closable); }},
    {"is_enabled", [](const WindowInfo& i) { return ordered_json(i.enabled); }},
    {"is_always_on_top", [](const WindowInfo& i) { return ordered_json(i.always_on_top); }},
    {"theme", [](const WindowInfo& i) { return ordered_json(i.dark ? "dark" : "light"); }},
};

// Each rectangle is scaled by the monitor's own factor, not the window's. A monitor at 0,0 sized
// 1280x800 with scale 2 reports 2560x1600.
ordered_json monitor_json(const MonitorInfo& m) {
    const double s = m.scale_factor;
    return {{"name", m.name.empty() ? ordered_json(nullptr) : ordered_json(m.name)},
            {"size", size(m.width, m.height, s)},
            {"position", position(m.x, m.y, s)},
            {"workArea", {{"position", position(m.work_x, m.work_y, s)}, {"size", size(m.work_width, m.work_height, s)}}},
            {"scaleFactor", s}};
}

// A negative or out-of-range index, such as the one left when no monitor was current, gives null.
ordered_json monitor_at(const ScreenInfo& screen, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= screen.monitors.size()) return nullptr;
    return monitor_json(screen.monitors[static_cast<std::size_t>(index)]);
}

// The monitor whose area holds the point (physical pixels), or null.
ordered_json monitor_from_point(const ScreenInfo& screen, double x, double y) {
    // Bounds are scaled before the test. A monitor at x 1920, 1920 wide, with scale 2 matches x
    // from 3840 up to but not including 7680. The first match wins.
    for (const auto& m : screen.monitors) {
        const double s = m.scale_factor;
        if (x >= m.x * s && x < (m.x + m.width) * s && y >= m.y * s && y < (m.y + m.height) * s) return monitor_json(m);
    }
    return nullptr;
}

// Query and Screen answer with data. The other actions answer null.
enum class Action { Query, Screen, SetTitle, ToggleMaximize, Close, Destroy };
enum class ScreenQuery { Available, Primary, Current, FromPoint, Cursor };

const std::pair<std::string_view, ScreenQuery> screen_queries[] = {
    {"available_monitors", ScreenQuery::Available}, {"primary_monitor", ScreenQuery::Primary},
    {"current_monitor", ScreenQuery::Current},      {"monitor_from_point", ScreenQuery::FromPoint},
    {"cursor_position", ScreenQuery::Cursor},
};

// cursor_position is scaled by cursor_scale, the monitor under the pointer, not by any window's
// factor.
ordered_json answer_screen(ScreenQuery which, const ScreenInfo& screen, double x, double y) {
    switch (which) {
        case ScreenQuery::Available: {
            ordered_json all = ordered_json::array();
            for (const auto& m : screen.monitors) all.push_back(monitor_json(m));
            return all;
        }
        case ScreenQuery::Primary: return monitor_at(screen, screen.primary);
        case ScreenQuery::Current: return monitor_at(screen, screen.current);
        case ScreenQuery::FromPoint: return monitor_from_point(screen, x, y);
        case ScreenQuery::Cursor: return position(screen.cursor_x, screen.cursor_y, screen.cursor_scale);
    }
    // Reached only for a value outside the enum.
    return nullptr;
}

// Matches the command against both tables and the fixed names, and returns false for any other.
// Arguments are read before posting, so a bad label, value, x or y rejects at once without
// touching a window.
bool handle(Invoke& inv) {
    const auto command = inv.plugin_command();
    // Needs no window, so it is answered here instead of on the main thread.
    if (command == "get_all_windows") {
        inv.resolver.resolve(inv.app.core()->window_labels());
        return true;
    }
    const auto query = std::find_if(std::begin(queries), std::end(queries), [&](const auto& q) { return q.first == command; });
    const auto screen_query =
        std::find_if(std::begin(screen_queries), std::end(screen_queries), [&](const auto& q) { return q.first == command; });
    Action action;
    if (query != std::end(queries)) action = Action::Query;
    else if (screen_query != std::end(screen_queries)) action = Action::Screen;
    else if (command == "set_title") action = Action::SetTitle;
    else if (command == "internal_toggle_maximize") action = Action::ToggleMaximize;
    else if (command == "close") action = Action::Close;
    else if (command == "destroy") action = Action::Destroy;
    else return false;

    // A page names its own window unless it passes another label.
    auto label = arg<std::optional<std::string>>(inv, "label");
    // A label that cannot be read rejects. With no label, the target is the calling window.
    if (!label) return inv.resolver.reject(label.error()), true;
    std::string target = label->value_or(inv.origin.window_label);
    std::string title;
    if (action == Action::SetTitle) {
        auto value = arg<std::string>(inv, "value");
        if (!value) return inv.resolver.reject(value.error()), true;
        title = std::move(*value);
    }
    double x = 0, y = 0;
    // Only monitor_from_point reads x and y. They are physical pixels, compared against the scaled
    // monitor bounds.
    if (action == Action::Screen && screen_query->second == ScreenQuery::FromPoint) {
        auto px = arg<double>(inv, "x");
        if (!px) return inv.resolver.reject(px.error()), true;
        auto py = arg<double>(inv, "y");
        if (!py) return inv.resolver.reject(py.error()), true;
        x = *px;
        y = *py;
    }
    auto core = inv.app.core();
    // The task owns copies of all it reads, including the resolver moved out of inv, because it
    // runs later on the main thread. q and which hold unused placeholders for other actions.
    core->post_main([core, target = std::move(target), title = std::move(title), action, x, y,
                     q = action == Action::Query ? query->second : nullptr,
                     which = action == Action::Screen ? screen_query->second : ScreenQuery::Available,
                     resolver = std::move(inv.resolver)]() mutable {
        // An error from with_window is passed to reject as it stands.
        auto answer = with_window<ordered_json>(*core, target, [&](WindowBackend& backend, NativeWindow w) {
            switch (action) {
                case Action::Query: return q(backend.info(w));
                case Action::Screen: return answer_screen(which, backend.screen(w), x, y);
                case Action::SetTitle: backend.set_title(w, title); break;
                case Action::ToggleMaximize: backend.toggle_maximize(w); break;
                case Action::Close: backend.request_close(w); break;
                case Action::Destroy: backend.destroy(w); break;
            }
            // Setters and actions leave the switch here and answer null.
            return ordered_json(nullptr);
        });
        answer ? resolver.resolve(std::move(*answer)) : resolver.reject(answer.error());
    });
    return true;
}

}  // namespace

// Setup hands the backend to app.manage, and handle serves every window command.
Plugin window_module(std::shared_ptr<WindowBackend> backend) {
    auto setup = [backend](AppHandle& app) -> std::expected<void, std::string> {
        app.manage(backend);
        return {};
    };
    return Plugin{"window", std::move(setup), handle};
}

}  // namespace shell::detail

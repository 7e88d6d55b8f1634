// The window-state backend on GTK 3. Main thread only.
#include "../src/backend.hpp"

#include <gtk/gtk.h>

namespace shell::plugins::window_state {

namespace {

// Holds no state of its own; each method takes the GtkWindow from the NativeWindow's `window`
// field.
class GtkBackend final : public Backend {
public:
    std::optional<WindowState> capture(detail::NativeWindow w) override {
        GtkWindow* window = GTK_WINDOW(w.window);
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        // Without a GdkWindow there is no window-manager state to read, so an unrealized window
        // yields nullopt and the tracker keeps what it had.
        if (!gdk || !gtk_widget_get_realized(GTK_WIDGET(window))) return std::nullopt;
        WindowState s;
        gtk_window_get_position(window, &s.x, &s.y);
        gtk_window_get_size(window, &s.width, &s.height);
        const GdkWindowState state = gdk_window_get_state(gdk);
        s.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        s.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        s.visible = gtk_widget_get_visible(GTK_WIDGET(window));
        s.decorated = gtk_window_get_decorated(window);
        // A size that is not positive is never captured; from_text would drop such an entry
        // anyway.
        if (s.width <= 0 || s.height <= 0) return std::nullopt;
        return s;
    }

    void apply(detail::NativeWindow w, const WindowState& s, bool with_position) override {
        GtkWindow* window = GTK_WINDOW(w.window);
        gtk_window_set_decorated(window, s.decorated);
        gtk_window_resize(window, s.width, s.height);
        if (with_position) {
            // Turns off any placement policy the window was given, such as centring, so that it
            // does not override the move when the window is shown.
            gtk_window_set_position(window, GTK_WIN_POS_NONE);
            gtk_window_move(window, s.x, s.y);
        }
        // Maximize and fullscreen come after the resize and move, so that geometry is what the
        // window returns to.
        if (s.maximized) gtk_window_maximize(window);
        if (s.fullscreen) gtk_window_fullscreen(window);
        // A saved hidden state is not applied: this application has no tray or menu
        // to show the window again.
    }

    // One Rect per monitor of the default display. With no display the list is empty,
    // on_some_monitor is then false, and no saved position is applied.
    std::vector<Rect> monitors() override {
        std::vector<Rect> out;
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return out;
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
            GdkRectangle area{};
            gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
            out.push_back({area.x, area.y, area.width, area.height});
        }
        return out;
    }
};

}  // namespace

std::shared_ptr<Backend> make_backend() { return std::make_shared<GtkBackend>(); }

}  // namespace shell::plugins::window_state

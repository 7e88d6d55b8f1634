// The window module's backend on GTK 3: the GtkWindow and its WebKitWebView. Main thread only.
#include "../window_backend.hpp"

#include "../../../src/gtk/gtk_frontend.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell::detail {

namespace {

GtkWindow* gtk_window(NativeWindow w) { return GTK_WINDOW(w.window); }

// Copies a monitor's full area and its work area, both in GDK's logical coordinates, plus its
// integer scale factor. A null model becomes an empty name, which window.cpp sends as null.
MonitorInfo monitor_info(GdkMonitor* monitor) {
    MonitorInfo m;
    const char* model = gdk_monitor_get_model(monitor);
    m.name = model ? model : "";
    GdkRectangle area{}, work{};
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    m.x = area.x;
    m.y = area.y;
    m.width = area.width;
    m.height = area.height;
    m.work_x = work.x;
    m.work_y = work.y;
    m.work_width = work.width;
    m.work_height = work.height;
    m.scale_factor = gdk_monitor_get_scale_factor(monitor);
    return m;
}

// Each method works on the NativeWindow's GtkWindow and, where it is set, its WebKitWebView. The
// window module calls them from its main-thread task.
class GtkWindowBackend final : public WindowBackend {
public:
    // Reports sizes and positions in logical pixels. The window module multiplies them by
    // scale_factor for the page.
    WindowInfo info(NativeWindow w) override {
        WindowInfo info;
        GtkWindow* window = gtk_window(w);
        GtkWidget* widget = GTK_WIDGET(window);
        const char* title = gtk_window_get_title(window);
        info.title = title ? title : "";
        info.scale_factor = gtk_widget_get_scale_factor(widget);
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (w.web_view) {
            const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(w.web_view));
            info.url = uri ? uri : "";
            GtkWidget* view = GTK_WIDGET(w.web_view);
            GtkAllocation allocation{};
            gtk_widget_get_allocation(view, &allocation);
            // Inner geometry comes from the web view only after it is realized and laid out. An
            // allocation of width 1 or less means it has no real size yet.
            if (gtk_widget_get_realized(view) && allocation.width > 1) {
                info.inner_width = allocation.width;
                info.inner_height = allocation.height;
                // gdk_window_get_origin gives the screen position of the view's GdkWindow.
                if (GdkWindow* view_gdk = gtk_widget_get_window(view))
                    gdk_window_get_origin(view_gdk, &info.inner_x, &info.inner_y);
                // A widget without its own window shares its parent's, so its allocation offset
                // within that window is added.
                info.inner_x += gtk_widget_get_has_window(view) ? 0 : allocation.x;
                info.inner_y += gtk_widget_get_has_window(view) ? 0 : allocation.y;
            }
        }
        // Without a usable view, the inner size falls back to the window's size and the inner
        // position stays at its start value.
        if (info.inner_width == 0) gtk_window_get_size(window, &info.inner_width, &info.inner_height);
        // Frame extents include the decorations. Before realization, GTK's stored position and
        // size stand in for them.
        if (gdk && gtk_widget_get_realized(widget)) {
            GdkRectangle frame{};
            gdk_window_get_frame_extents(gdk, &frame);
            info.outer_x = frame.x;
            info.outer_y = frame.y;
            info.outer_width = frame.width;
            info.outer_height = frame.height;
        } else {
            gtk_window_get_position(window, &info.outer_x, &info.outer_y);
            gtk_window_get_size(window, &info.outer_width, &info.outer_height);
        }
        // An unrealized window has no GdkWindow, so no state flag is set.
        const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
        info.visible = gtk_widget_get_visible(widget);
        info.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        info.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        info.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        info.focused = gtk_window_is_active(window);
        info.enabled = gtk_widget_get_sensitive(widget);
        info.closable = gtk_window_get_deletable(window);
        // Either the window manager's ABOVE state or a nonzero value stored on the window object
        // under always_on_top_key counts.
        info.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0 ||
                             GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), always_on_top_key)) != 0;
        info.resizable = gtk_window_get_resizable(window);
        info.decorated = gtk_window_get_decorated(window);
        info.dark = gtk_dark_theme();
        return info;
    }

    void set_title(NativeWindow w, std::string_view title) override {
        // Copies the view into a std::string to get a NUL-terminated title.
        gtk_window_set_title(gtk_window(w), std::string(title).c_str());
    }

    // gtk_window_close acts like a user's close, so delete-event handlers can still stop it.
    // destroy removes the widget outright.
    void request_close(NativeWindow w) override { gtk_window_close(gtk_window(w)); }

    void destroy(NativeWindow w) override { gtk_widget_destroy(GTK_WIDGET(w.window)); }

    // Lists the monitors of the window's display in GDK's order. primary and current are indexes
    // into that list and stay as ScreenInfo starts them when no monitor matches.
    ScreenInfo screen(NativeWindow w) override {
        ScreenInfo screen;
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        // An unrealized window has no GdkWindow and so no current monitor.
        GdkMonitor* current = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            screen.monitors.push_back(monitor_info(monitor));
            if (monitor == primary) screen.primary = i;
            if (monitor == current) screen.current = i;
        }
        // Without a primary monitor set (a plain X server), the first one serves.
        if (screen.primary < 0 && !screen.monitors.empty()) screen.primary = 0;
        if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
            if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
                GdkScreen* unused = nullptr;
                // The pointer position is in logical pixels. The scale of the monitor under it is
                // kept so window.cpp can convert the position.
                gdk_device_get_position(pointer, &unused, &screen.cursor_x, &screen.cursor_y);
                if (GdkMonitor* at = gdk_display_get_monitor_at_point(display, screen.cursor_x, screen.cursor_y))
                    screen.cursor_scale = gdk_monitor_get_scale_factor(at);
            }
        }
        return screen;
    }

    // A window that is not resizable is not maximized here, but a maximized one can still be
    // restored.
    void toggle_maximize(NativeWindow w) override {
        GtkWindow* window = gtk_window(w);
        if (gtk_window_is_maximized(window)) {
            gtk_window_unmaximize(window);
        } else if (gtk_window_get_resizable(window)) {
            gtk_window_maximize(window);
        }
    }
};

}  // namespace

std::shared_ptr<WindowBackend> make_window_backend() { return std::make_shared<GtkWindowBackend>(); }

}  // namespace shell::detail

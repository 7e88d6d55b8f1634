// The window module's backend on GTK 3: the GtkWindow and its WebKitWebView. Main thread only.
#include "../window_backend.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell::detail {

namespace {

GtkWindow* gtk_window(NativeWindow w) { return GTK_WINDOW(w.window); }

class GtkWindowBackend final : public WindowBackend {
public:
    WindowInfo info(NativeWindow w) override {
        WindowInfo info;
        GtkWindow* window = gtk_window(w);
        const char* title = gtk_window_get_title(window);
        info.title = title ? title : "";
        if (w.web_view) {
            const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(w.web_view));
            info.url = uri ? uri : "";
            GtkWidget* view = GTK_WIDGET(w.web_view);
            GtkAllocation allocation{};
            gtk_widget_get_allocation(view, &allocation);
            if (gtk_widget_get_realized(view) && allocation.width > 1) {
                info.inner_width = allocation.width;
                info.inner_height = allocation.height;
            }
        }
        if (info.inner_width == 0) gtk_window_get_size(window, &info.inner_width, &info.inner_height);
        info.visible = gtk_widget_get_visible(GTK_WIDGET(window));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        info.fullscreen = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        info.resizable = gtk_window_get_resizable(window);
        info.decorated = gtk_window_get_decorated(window);
        return info;
    }

    void set_title(NativeWindow w, std::string_view title) override {
        gtk_window_set_title(gtk_window(w), std::string(title).c_str());
    }

    void request_close(NativeWindow w) override { gtk_window_close(gtk_window(w)); }

    void destroy(NativeWindow w) override { gtk_widget_destroy(GTK_WIDGET(w.window)); }
};

}  // namespace

std::shared_ptr<WindowBackend> make_window_backend() { return std::make_shared<GtkWindowBackend>(); }

}  // namespace shell::detail

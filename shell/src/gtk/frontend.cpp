// The GTK front end: the main-thread work queue, the main loop, and windows with
// their web views (scripts injected at document start, top frame only).
#include "gtk_frontend.hpp"
#include "view.hpp"

#include "../js_assets.hpp"
#include "shell/arch.hpp"
#include "../../plugins/window/window_backend.hpp"
#include "shell/log.hpp"

#include <glib-unix.h>
#include <sys/utsname.h>

#include <csignal>

#include <cstdlib>

namespace shell::detail {

namespace {

// Returns the kernel release from uname(), or an empty string when uname fails; it becomes
// os.version in the client's metadata.
std::string os_version() {
    utsname u{};
    return uname(&u) == 0 ? std::string(u.release) : std::string();
}

// The client script for one window: the embedded function expression called with this
// window's metadata. The metadata is JSON with every non-ASCII character escaped, so it
// is inert as a script literal.
std::string client_script(const std::string& label) {
    const nlohmann::json meta = {
        {"label", label},
        {"os", {{"platform", "linux"}, {"version", os_version()}, {"arch", shell::arch_name()}}},
    };
    std::string text(client_js);
    text += '(';
    // ensure_ascii is true (the third argument), and the replace handler swaps invalid UTF-8 in
    // the label for U+FFFD rather than throwing. For label "main" the script ends in
    // ({"label":"main","os":{...}});.
    text += meta.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    text += ");";
    return text;
}

// A null world injects into the page's own world; a named world keeps the script in a world the
// page cannot reach. Either way the script runs only in the top frame, at document start.
void add_script(WebKitUserContentManager* content, const char* source, const char* world) {
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
              : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // The content manager keeps its own reference, so the local one is released right after.
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// Only the committed stage counts. page_id is raised before the core hears of it, so the first
// committed load is 1, and 0 means no load has committed yet.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* view = static_cast<View*>(data);
    ++view->page_id;
    try {
        view->owner->core().page_committed(view->label, view->page_id);
    } catch (const std::exception& e) {
        log::error("shell", "page commit bookkeeping failed: {}", e.what());
    }
}

// Tells the core about a window event; true if the core holds a close request.
bool report(View* view, const WindowEvent& event) noexcept {
    // While destroy_all is tearing windows down, nothing reaches the core, and a close is never
    // held.
    if (view->owner->destroying()) return false;
    try {
        return view->owner->core().window_event(view->label, event);
    } catch (const std::exception& e) {
        log::error("shell", "window event of {} failed: {}", view->label, e.what());
    } catch (...) {
        log::error("shell", "window event of {} failed", view->label);
    }
    return false;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    // TRUE keeps the window: the page listens for the request and decides itself.
    return report(static_cast<View*>(data), {WindowEvent::Kind::CloseRequested}) ? TRUE : FALSE;
}

// Configure events give logical pixels; multiplying by the scale factor stores physical ones. For
// example, at scale 2 a 400x300 event is kept and reported as 800x600. std::exchange marks the
// geometry known, so the first event reports both Moved and Resized. FALSE lets GTK go on handling
// the event.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) noexcept {
    auto* view = static_cast<View*>(data);
    const int scale = gtk_widget_get_scale_factor(widget);
    const int x = event->x * scale, y = event->y * scale, width = event->width * scale,
              height = event->height * scale;
    const bool known = std::exchange(view->geometry_known, true);
    if (!known || x != view->x || y != view->y) {
        view->x = x;
        view->y = y;
        report(view, {WindowEvent::Kind::Moved, x, y});
    }
    if (!known || width != view->width || height != view->height) {
        view->width = width;
        view->height = height;
        report(view, {WindowEvent::Kind::Resized, 0, 0, width, height});
    }
    return FALSE;
}

// FALSE keeps GTK's own focus handling.
gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) noexcept {
    report(static_cast<View*>(data), {WindowEvent::Kind::Focused});
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) noexcept {
    report(static_cast<View*>(data), {WindowEvent::Kind::Blurred});
    return FALSE;
}

// data is the frontend passed in on_bind; the destructor disconnects these handlers by that same
// pointer.
void on_theme(GObject*, GParamSpec*, gpointer data) noexcept {
    try {
        static_cast<GtkFrontend*>(data)->theme_changed();
    } catch (...) {
        log::error("shell", "theme change not reported");
    }
}


// forget erases the View from m_views, which frees it, so nothing may touch `view` after that
// call.
void on_destroy(GtkWidget*, gpointer data) noexcept {
    auto* view = static_cast<View*>(data);
    report(view, {WindowEvent::Kind::Destroyed});
    view->owner->forget(view);
}

// The function's return value is not used; the value and the error are only released.
void on_js_done(GObject* source, GAsyncResult* result, gpointer) noexcept {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) g_object_unref(value);
    // A failure here means the page went away or never had the client; nothing to do.
    if (error) g_error_free(error);
}

}  // namespace

// gtk_init_check returns false rather than aborting when no display can be opened.
std::expected<void, std::string> gtk_initialise() {
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(std::string("failed to initialise GTK: cannot open the display"));
    return {};
}

// Dark when the app prefers dark, or when the theme name ends in "-dark" or ":dark"; for example
// "Adwaita:dark" counts. g_object_get hands back a copy of the name, which is freed here.
bool gtk_dark_theme() {
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &name, nullptr);
    const std::string theme = name ? name : "";
    g_free(name);
    return prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark");
}

std::unique_ptr<Frontend> make_gtk_frontend() { return std::make_unique<GtkFrontend>(); }

// m_dark records the starting theme, so theme_changed reports only real changes.
void GtkFrontend::on_bind() {
    m_dark = gtk_dark_theme();
    GtkSettings* settings = gtk_settings_get_default();
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme), this);
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme), this);
    const auto& icon = core().context().default_window_icon;
    // A zero width or height means no default icon. Otherwise the buffer must hold width*height*4
    // bytes; a 32x32 icon needs 4096. A size mismatch is logged and skipped.
    if (icon.width != 0 && icon.height != 0) {
        if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
            log::warn("shell", "default window icon ignored: {} bytes for {}x{} RGBA", icon.rgba.size(), icon.width,
                      icon.height);
        } else {
            // The pixels are program constants, so the pixbuf may refer to them without a copy.
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                         static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                         static_cast<int>(icon.width * 4), nullptr, nullptr);
            // GTK keeps its own reference to the default icon, so the local one is dropped.
            gtk_window_set_default_icon(pixbuf);
            g_object_unref(pixbuf);
        }
    }
}

// The view pointers are copied first, so the loop does not walk m_views while the core's handlers
// run.
void GtkFrontend::theme_changed() {
    const bool dark = gtk_dark_theme();
    if (dark == m_dark) return;
    m_dark = dark;
    std::vector<View*> views;
    for (auto& [label, view] : m_views) views.push_back(view.get());
    for (View* view : views) report(view, {WindowEvent::Kind::ThemeChanged, 0, 0, 0, 0, dark});
}

// The pending idle source is removed under the queue lock, so drain never runs on a destroyed
// frontend. Work still queued is destroyed along with m_queue.
GtkFrontend::~GtkFrontend() {
    if (GtkSettings* settings = gtk_settings_get_default()) g_signal_handlers_disconnect_by_data(settings, this);
    std::lock_guard lock(m_queue_mutex);
    if (m_idle_source != 0) g_source_remove(m_idle_source);
    m_idle_source = 0;
}

// Callable from any thread. Only one idle source is pending at a time: three posts before the loop
// wakes give one idle call that runs all three in order.
void GtkFrontend::post(std::move_only_function<void()> work) {
    std::lock_guard lock(m_queue_mutex);
    m_queue.push_back(std::move(work));
    if (m_idle_source == 0) m_idle_source = g_idle_add_full(G_PRIORITY_DEFAULT, &GtkFrontend::drain, this, nullptr);
}

// G_SOURCE_REMOVE matches drain_now clearing m_idle_source; the next post schedules a fresh
// source.
gboolean GtkFrontend::drain(gpointer self) noexcept {
    static_cast<GtkFrontend*>(self)->drain_now(true);
    return G_SOURCE_REMOVE;
}

// The queue is swapped out under the lock and run outside it. Work that posts again then lands in
// the now-empty queue and schedules a new idle source instead of deadlocking. Called from the idle
// source, that source ends by its return value; called directly, the pending source is removed
// here so it does not run an empty batch.
void GtkFrontend::drain_now(bool from_idle) {
    std::deque<std::move_only_function<void()>> batch;
    {
        std::lock_guard lock(m_queue_mutex);
        batch.swap(m_queue);
        if (!from_idle && m_idle_source != 0) g_source_remove(m_idle_source);
        m_idle_source = 0;
    }
    for (auto& work : batch) run_main_work(work);
}

// G_SOURCE_CONTINUE keeps the handler for later signals; run removes both sources once the loop
// exits.
gboolean GtkFrontend::on_stop_signal(gpointer self) noexcept {
    // The session is ending (or the user pressed Ctrl+C): leave the loop as a quit does,
    // so the application shuts down in order and plug-ins save what they keep.
    static_cast<GtkFrontend*>(self)->quit(0);
    return G_SOURCE_CONTINUE;
}

// If quit came before run, the loop is skipped and its code returned at once. The signal sources
// exist only while the loop runs. The flag is reset so a later run starts a loop again.
std::expected<int, std::string> GtkFrontend::run() {
    if (!m_quit_requested) {
        const guint term = g_unix_signal_add(SIGTERM, &GtkFrontend::on_stop_signal, this);
        const guint interrupt = g_unix_signal_add(SIGINT, &GtkFrontend::on_stop_signal, this);
        gtk_main();
        g_source_remove(term);
        g_source_remove(interrupt);
    }
    m_quit_requested = false;
    return m_exit_code;
}

// Outside a running loop only the flags are set, and the next run returns immediately.
void GtkFrontend::quit(int code) {
    m_exit_code = code;
    m_quit_requested = true;
    if (gtk_main_level() > 0) gtk_main_quit();
}

View* GtkFrontend::find(std::string_view label) {
    const auto it = m_views.find(label);
    return it == m_views.end() ? nullptr : it->second.get();
}

std::expected<std::string, std::string> GtkFrontend::resolve_url(const WindowUrl& url) {
    if (const auto* external = std::get_if<ExternalUrl>(&url)) return external->url;
    const auto& path = std::get<AppPath>(url).path;
    const auto& config = core().context().config;
    std::string base;
    if (config.dev_url) {
        base = *config.dev_url;
    } else if (const auto* u = std::get_if<FrontendUrl>(&config.frontend_dist)) {
        base = u->url;
    } else if (const auto* dir = std::get_if<FrontendDirectory>(&config.frontend_dist)) {
        GError* error = nullptr;
        gchar* uri = g_filename_to_uri(std::filesystem::absolute(dir->path).c_str(), nullptr, &error);
        if (!uri) {
            std::string why = error ? error->message : "bad path";
            if (error) g_error_free(error);
            return std::unexpected("cannot open the application's content: " + why);
        }
        base = uri;
        g_free(uri);
    } else {
        return std::unexpected(std::string("the application has no content to open at ") + path);
    }
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + (path.starts_with('/') ? path : "/" + path);
}

// Labels are unique. Scripts go in before the web view is built, in this order: the client in the
// page world, the bridge in its own world, then the config's init scripts.
std::expected<void, std::string> GtkFrontend::create_window(const WindowConfig& config) {
    if (find(config.label)) return std::unexpected("a window labelled " + config.label + " already exists");
    auto url = resolve_url(config.url);
    if (!url) return std::unexpected(url.error());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string client = client_script(config.label);
    add_script(content, client.c_str(), nullptr);
    const std::string bridge(bridge_js);
    add_script(content, bridge.c_str(), bridge_world);
    for (const auto& script : config.init_scripts) add_script(content, script.c_str(), nullptr);

    auto view = std::make_unique<View>();
    view->owner = this;
    view->label = config.label;
    view->content = content;
    view->web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_object_unref(content);  // the web view holds it now
    // Every committed load is a fresh document: a page restored from the back/forward
    // cache would think it still has listeners that the core dropped when it left.
    webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view->web_view), FALSE);
    if (std::getenv("SHELL_WEB_CONSOLE")) {  // debugging aid: the page's console on stdout
        webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view->web_view), TRUE);
    }
    connect_bridge(*view);

    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    view->window = GTK_WIDGET(window);
    gtk_window_set_title(window, config.title.c_str());
    // The label doubles as the X window role, so the window system can tell windows apart.
    gtk_window_set_role(window, config.label.c_str());
    gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
    if (config.min_size) {
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(config.min_size->first);
        geometry.min_height = static_cast<int>(config.min_size->second);
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_keep_above(window, config.always_on_top);
    // GTK has no getter for it; the window module reads it back from here.
    g_object_set_data(G_OBJECT(window), always_on_top_key, GINT_TO_POINTER(config.always_on_top ? 1 : 0));
    // keep_below applies only when always_on_top is off, so on-top wins if both are set.
    gtk_window_set_keep_below(window, config.always_on_bottom && !config.always_on_top);
    if (config.fullscreen) gtk_window_fullscreen(window);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->web_view));

    // The View lives in m_views behind a unique_ptr, so this pointer stays valid until forget
    // erases it. Each handler connected with it is disconnected there first.
    View* raw = view.get();
    g_signal_connect(view->web_view, "load-changed", G_CALLBACK(on_load_changed), raw);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), raw);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), raw);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), raw);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
    m_views.emplace(config.label, std::move(view));
    // The core hears of the window before its first load starts, so the first committed load
    // (page_id 1) reaches a known window.
    core().window_opened(config.label);

    gtk_widget_show(GTK_WIDGET(raw->web_view));
    if (config.visible) gtk_widget_show(GTK_WIDGET(window));
    webkit_web_view_load_uri(raw->web_view, url->c_str());
    return {};
}

// The bridge and web view handlers carry the View pointer, so they go before the erase. The label
// is copied because the erase frees the View. During destroy_all the core is not told of each
// close.
void GtkFrontend::forget(View* view) {
    disconnect_bridge(*view);
    g_signal_handlers_disconnect_by_data(view->web_view, view);
    const std::string label = view->label;
    m_views.erase(label);  // frees `view`
    if (!m_destroying) core().window_closed(label);
}

// An unknown label gives an empty NativeWindow.
NativeWindow GtkFrontend::native_window(std::string_view label) {
    View* view = find(label);
    if (!view) return {};
    return {view->window, view->web_view};
}

void GtkFrontend::run_callback(const PageAddress& page, std::uint32_t id, const std::string& json) {
    call_page(page, id, json);
}

void GtkFrontend::deliver_event(const PageAddress& page, const std::string& frame) {
    call_page(page, std::nullopt, frame);
}

// An address with page_id 0 matches whatever load the view shows; any other id must equal the
// current one. The arguments become the named parameters page, data and, for callbacks, id of the
// function body. The event body passes null in place of id.
void GtkFrontend::call_page(const PageAddress& page, std::optional<std::uint32_t> id, const std::string& json) {
    View* view = find(page.label);
    if (!view || (page.page_id != 0 && page.page_id != view->page_id)) return;  // that page is gone
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    // The nonce is below 2^53, so a double carries it exactly.
    g_variant_dict_insert_value(&args, "page", g_variant_new_double(static_cast<double>(page.nonce)));
    g_variant_dict_insert_value(&args, "data", g_variant_new_string(json.c_str()));
    if (id) g_variant_dict_insert_value(&args, "id", g_variant_new_uint32(*id));
    // The client checks the nonce itself: the page may have moved on after the check above.
    static constexpr const char callback_body[] =
        "const internals = window.__TAURI_INTERNALS__;"
        "if (internals && internals.__shellDeliver) internals.__shellDeliver(page, id, data);";
    static constexpr const char event_body[] =
        "const internals = window.__TAURI_INTERNALS__;"
        "if (internals && internals.__shellDeliver) internals.__shellDeliver(page, null, data);";
    webkit_web_view_call_async_javascript_function(view->web_view, id ? callback_body : event_body, -1,
                                                   g_variant_dict_end(&args), nullptr, nullptr, nullptr, on_js_done,
                                                   nullptr);
}

// Up to eight rounds run, since running queued work may post more; the loop stops early once the
// queue is empty.
void GtkFrontend::destroy_all() {
    // Settle what is queued (page replies), then take the windows down without the
    // last-window rule (the application is ending anyway).
    for (int round = 0; round < 8; ++round) {
        {
            std::lock_guard lock(m_queue_mutex);
            if (m_queue.empty()) break;
        }
        drain_now(false);
    }
    // m_destroying makes report and forget skip the core while the windows go down.
    m_destroying = true;
    // The widgets are gathered first because each destroy runs on_destroy, which erases its entry
    // from m_views.
    std::vector<GtkWidget*> windows;
    for (auto& [label, view] : m_views) windows.push_back(view->window);
    for (GtkWidget* w : windows) gtk_widget_destroy(w);
    m_views.clear();
    m_destroying = false;
    // Let WebKit finish tearing the views down before the process moves on.
    for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

}  // namespace shell::detail

namespace shell {

// GTK must be initialised before the front end exists; the window module with its backend is the
// only module added here.
std::expected<App, std::string> Builder::build(Context context) {
    if (auto ok = detail::gtk_initialise(); !ok) return std::unexpected(ok.error());
    std::vector<Plugin> modules;
    modules.push_back(detail::window_module(detail::make_window_backend()));
    return build(std::move(context), detail::make_gtk_frontend(), std::move(modules));
}

}  // namespace shell

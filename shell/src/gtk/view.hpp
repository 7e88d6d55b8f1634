// Private to the GTK backend: one window with its web view, and the front end that
// owns them. Main thread only (except GtkFrontend::post).
#pragma once

#include "../core.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace shell::detail {

class GtkFrontend;

struct View {
    GtkFrontend* owner = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* web_view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::uint64_t page_id = 0;  // counts page loads (load-committed)
    // Last reported geometry (physical pixels), so a configure event that changes
    // nothing reports nothing.
    int x = 0, y = 0, width = 0, height = 0;
    bool geometry_known = false;
};

// The script world and message handler of the bridge.
inline constexpr const char* bridge_world = "shell-ipc";
inline constexpr const char* bridge_handler = "__shell_ipc__";

class GtkFrontend final : public Frontend {
public:
    GtkFrontend() = default;
    ~GtkFrontend() override;

    void post(std::move_only_function<void()> work) override;
    std::expected<int, std::string> run() override;
    void quit(int code) override;
    std::expected<void, std::string> create_window(const WindowConfig& config) override;
    NativeWindow native_window(std::string_view label) override;
    void run_callback(const PageAddress& page, std::uint32_t id, const std::string& json) override;
    void deliver_event(const PageAddress& page, const std::string& frame) override;
    void destroy_all() override;

    AppCore& core() { return owner(); }
    void forget(View* view);  // the window was destroyed
    bool destroying() const { return m_destroying; }
    void theme_changed();

private:
    void on_bind() override;
    static gboolean drain(gpointer self) noexcept;
    static gboolean on_stop_signal(gpointer self) noexcept;
    void drain_now(bool from_idle);
    View* find(std::string_view label);
    std::expected<std::string, std::string> resolve_url(const WindowUrl& url);
    // Calls the client's delivery entry in `page`: runCallback(id, json), or an event
    // frame when `id` is absent.
    void call_page(const PageAddress& page, std::optional<std::uint32_t> id, const std::string& json);

    std::mutex m_queue_mutex;
    std::deque<std::move_only_function<void()>> m_queue;
    guint m_idle_source = 0;

    std::map<std::string, std::unique_ptr<View>, std::less<>> m_views;
    int m_exit_code = 0;
    bool m_quit_requested = false;
    bool m_destroying = false;
    bool m_dark = false;  // the theme last reported
};

// bridge.cpp: wires a view's content manager to the dispatcher.
void connect_bridge(View& view);
void disconnect_bridge(View& view);

}  // namespace shell::detail

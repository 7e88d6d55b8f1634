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
    bool fullscreen = false;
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
    std::expected<WindowInfo, std::string> window_info(std::string_view label) override;
    std::expected<void, std::string> set_title(std::string_view label, std::string_view title) override;
    std::expected<void, std::string> close_window(std::string_view label) override;
    void run_callback(std::string_view label, std::uint64_t page_id, std::uint32_t id,
                      const std::string& json) override;
    void destroy_all() override;

    AppCore& core() { return owner(); }
    void forget(View* view);  // the window was destroyed

private:
    void on_bind() override;
    static gboolean drain(gpointer self) noexcept;
    void drain_now(bool from_idle);
    View* find(std::string_view label);
    std::expected<std::string, std::string> resolve_url(const WindowUrl& url);

    std::mutex m_queue_mutex;
    std::deque<std::move_only_function<void()>> m_queue;
    guint m_idle_source = 0;

    std::map<std::string, std::unique_ptr<View>, std::less<>> m_views;
    int m_exit_code = 0;
    bool m_quit_requested = false;
    bool m_destroying = false;
};

// bridge.cpp: wires a view's content manager to the dispatcher.
void connect_bridge(View& view);
void disconnect_bridge(View& view);

}  // namespace shell::detail

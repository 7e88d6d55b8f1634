// The application core behind every AppHandle: runtime, managed state, plug-ins,
// dispatcher, event registry and the window-system front end. Thread rules are
// given per member below; the front end's own members are main-thread only.
#pragma once

#include "events.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/invoke.hpp"
#include "shell/plugin.hpp"
#include "shell/resources.hpp"
#include "shell/runtime.hpp"
#include "shell/window.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

namespace shell::detail {

// The shell's own way between the public handles and the core they wrap.
struct CoreAccess {
    static const std::shared_ptr<AppCore>& core(const AppHandle& app) { return app.m_core; }
    static AppHandle handle(std::shared_ptr<AppCore> core) { return AppHandle(std::move(core)); }
    static App app(std::shared_ptr<AppCore> core) { return App(std::move(core)); }
    static Window window(std::shared_ptr<AppCore> core, std::string label) {
        return Window(std::move(core), std::move(label));
    }
};
inline AppCore& core_of(const AppHandle& app) { return *CoreAccess::core(app); }

// Runs one piece of work a front end took from its main-thread queue; an exception
// is logged, never let through to the window system's loop.
void run_main_work(std::move_only_function<void()>& work) noexcept;

// JSON text that never throws on bad UTF-8 (replaced), for anything sent to a page.
std::string json_text(const nlohmann::ordered_json& value);
std::string json_text(const nlohmann::json& value);

// The window system's own objects behind a window, for the backends of UI plug-ins
// (GTK: the GtkWindow and its WebKitWebView). Main thread only.
struct NativeWindow {
    void* window = nullptr;
    void* web_view = nullptr;
    explicit operator bool() const { return window != nullptr; }
};

// What the window system reports about a window; the core turns each into the
// page's tauri:// event for that window, which native listeners hear too.
struct WindowEvent {
    enum class Kind { CloseRequested, Destroyed, Moved, Resized, Focused, Blurred, ThemeChanged };
    Kind kind;
    int x = 0, y = 0;           // Moved: outer position, physical pixels
    int width = 0, height = 0;  // Resized: size, physical pixels
    bool dark = false;          // ThemeChanged
};

// A plug-in that follows windows natively (window state). Every call is on the main
// thread: created() once a window exists, before it is first shown; event() as each
// window event happens, while the window still exists (Destroyed excepted); exiting()
// once at shutdown, before the windows are destroyed.
class WindowObserver {
public:
    virtual ~WindowObserver() = default;
    virtual void created(const std::string& label) = 0;
    virtual void event(const std::string& label, const WindowEvent& event) = 0;
    virtual void exiting() = 0;
};

// The window system as the core sees it: the main loop, windows and deliveries to
// pages. UI plug-ins bring their own backends (reached through native_window), so
// this interface does not grow with them. post() may be called from any thread and
// always queues; everything else runs on the main thread.
class Frontend {
public:
    virtual ~Frontend() = default;
    // Called once by AppCore::attach before anything else.
    void bind(AppCore& core) {
        m_owner = &core;
        on_bind();
    }
    virtual void post(std::move_only_function<void()> work) = 0;
    virtual std::expected<int, std::string> run() = 0;
    virtual void quit(int code) = 0;
    virtual std::expected<void, std::string> create_window(const WindowConfig& config) = 0;
    // Null when there is no window `label`.
    virtual NativeWindow native_window(std::string_view label) = 0;
    // runCallback(id, <json>) in `page`, if its window still shows it.
    virtual void run_callback(const PageAddress& page, std::uint32_t id, const std::string& json) = 0;
    // One event frame (see PageDelivery) to every handler it names in `page`.
    virtual void deliver_event(const PageAddress& page, const std::string& frame) = 0;
    // Destroys every window without running the quit rule (shutdown).
    virtual void destroy_all() = 0;

protected:
    virtual void on_bind() {}
    AppCore& owner() const { return *m_owner; }

private:
    AppCore* m_owner = nullptr;
};

class AppCore : public std::enable_shared_from_this<AppCore> {
public:
    AppCore(Context context, std::vector<Plugin> plugins, CommandTable commands);
    ~AppCore();

    // Set once by Builder::build before anything runs.
    void attach(std::unique_ptr<Frontend> frontend) {
        m_frontend = std::move(frontend);
        m_frontend->bind(*this);
    }
    Frontend& frontend() { return *m_frontend; }

    const Context& context() const { return m_context; }
    Executor executor();
    Executor blocking_executor();
    const std::vector<Plugin>& plugins() const { return m_plugins; }
    EventRegistry& events() { return m_events; }
    Resources& resources() { return m_resources; }

    bool manage(std::type_index type, std::shared_ptr<void> value);
    std::shared_ptr<void> state(std::type_index type) const;

    // Any thread; always queues to the main thread. Dropped once shutdown has begun.
    void post_main(std::move_only_function<void()> work);

    // A page's call as the bridge received it: `body` is the call's JSON text
    // ({cmd, args?, page?}); `origin` says which window and page sent it. Hands the
    // call to the runtime, which reads it (refusing malformed and too deeply nested
    // bodies) and dispatches it. Any thread; the call is always settled.
    void receive(CallOrigin origin, std::string body, Resolver resolver);
    // Routes one page call. Runs on a runtime thread. Never throws; always settles the call.
    void dispatch(Invoke inv) noexcept;

    // Emission to `target` (Any for a plain emit) of a payload given as JSON text
    // (absent: the page emitted none). Validates the name.
    std::expected<void, std::string> emit(std::string_view event, const EventTarget& target,
                                          std::optional<std::string> payload_json);
    // Sends runCallback(id, value) to a page from any thread, in call order.
    void send_to_page(PageAddress page, std::uint32_t id, const nlohmann::ordered_json& value);

    // Window bookkeeping, called by the front end on the main thread.
    void window_opened(const std::string& label);
    void window_closed(const std::string& label);
    void page_committed(const std::string& label, std::uint64_t page_id);
    // Reports a window event; for CloseRequested, true means the close is held because
    // the page listens for it on its window and decides (plugin:window|destroy).
    bool window_event(const std::string& label, const WindowEvent& event);
    bool has_window(std::string_view label) const;
    std::vector<std::string> window_labels() const;
    // Adds a window observer (a plug-in's setup, main thread); dropped at shutdown.
    void observe_windows(std::shared_ptr<WindowObserver> observer);

    // Ends the runtime (joining its threads), destroys the windows, then drops pending
    // tasks, native listeners and managed state, so nothing they hold keeps the core
    // alive. Work handed over afterwards, from any thread, is dropped. Main thread;
    // idempotent.
    void shutdown();
    bool is_shut_down() const { return m_shut_down.load(); }

private:
    void read_call(CallOrigin origin, const std::string& body, Resolver resolver) noexcept;
    void notify_observers(const std::function<void(WindowObserver&)>& call);

    // Counts one native listener call from its hand-over to the runtime until it has
    // run or been dropped unrun.
    class NativeCall {
    public:
        explicit NativeCall(AppCore& core);
        NativeCall(NativeCall&& other) noexcept : m_core(std::exchange(other.m_core, nullptr)) {}
        NativeCall& operator=(NativeCall&&) = delete;
        ~NativeCall();

    private:
        AppCore* m_core;
    };

    Context m_context;
    std::vector<Plugin> m_plugins;
    CommandTable m_commands;
    // Native listener calls not yet finished: shutdown lets them finish, briefly, so an
    // event emitted just before the exit (the last window's "tauri://destroyed") still
    // reaches its listeners. Declared before the runtime, whose queued work holds them.
    std::mutex m_natives_mutex;
    std::condition_variable m_natives_done;
    std::size_t m_natives_in_flight = 0;
    Runtime m_runtime;  // lives as long as the core: executors handed out stay valid
    std::unique_ptr<Frontend> m_frontend;
    EventRegistry m_events;
    Resources m_resources;

    mutable std::mutex m_state_mutex;
    std::map<std::type_index, std::shared_ptr<void>> m_state;

    mutable std::mutex m_windows_mutex;
    std::set<std::string, std::less<>> m_windows;
    bool m_had_window = false;
    std::vector<std::shared_ptr<WindowObserver>> m_observers;  // main thread only

    // Set once under the exclusive lock; post_main reads it under the shared one, so
    // nothing reaches the front end's queue after shutdown has begun.
    std::shared_mutex m_main_gate;
    std::atomic<bool> m_shut_down{false};
};

}  // namespace shell::detail

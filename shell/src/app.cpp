// Builder, App, AppHandle and the application core's lifetime.
#include "builtin.hpp"
#include "core.hpp"
#include "shell/log.hpp"

#include <platform/paths.hpp>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include <chrono>

namespace shell {

namespace detail {

// Any exception thrown by a main-thread task is logged and swallowed, so one failing task cannot
// escape this noexcept function.
void run_main_work(std::move_only_function<void()>& work) noexcept {
    try {
        work();
    } catch (const std::exception& e) {
        log::error("shell", "main-thread work failed: {}", e.what());
    } catch (...) {
        log::error("shell", "main-thread work failed");
    }
}

// Produces compact JSON and replaces invalid UTF-8 instead of throwing.
std::string json_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

AppCore::AppCore(Context context, std::vector<Plugin> plugins, CommandTable commands)
    : m_context(std::move(context)), m_plugins(std::move(plugins)), m_commands(std::move(commands)) {}

AppCore::~AppCore() = default;

Executor AppCore::executor() { return m_runtime.executor(); }

Executor AppCore::blocking_executor() { return m_runtime.blocking_executor(); }

// The first value stored for a type wins. Storing again returns false and keeps the old value.
bool AppCore::manage(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(m_state_mutex);
    return m_state.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppCore::state(std::type_index type) const {
    std::lock_guard lock(m_state_mutex);
    const auto it = m_state.find(type);
    return it == m_state.end() ? nullptr : it->second;
}

// Holding the shared lock means shutdown's exclusive lock waits for any post already under way.
// Work that arrives after shutdown, or before a front end is attached, is dropped.
void AppCore::post_main(std::move_only_function<void()> work) {
    {
        std::shared_lock lock(m_main_gate);
        if (!m_shut_down.load() && m_frontend) return m_frontend->post(std::move(work));
    }
    // Dropped outside the lock: its destructor may post again.
}

// Routing splits deliveries into pages and native handlers. All page deliveries go out in one
// main-thread task that holds only a weak pointer, so a queued task does not keep the core alive.
// Each native handler runs on its own strand.
std::expected<void, std::string> AppCore::emit(std::string_view event, const EventTarget& target,
                                               std::optional<std::string> payload_json) {
    if (auto ok = check_event_name(event); !ok) return ok;
    auto deliveries = m_events.route(event, target, payload_json);
    if (!deliveries.pages.empty()) {
        std::weak_ptr<AppCore> weak = weak_from_this();
        post_main([weak, pages = std::move(deliveries.pages)] {
            if (auto self = weak.lock())
                for (const auto& d : pages) self->frontend().deliver_event(d.page, d.frame);
        });
    }
    for (auto& native : deliveries.natives) {
        boost::asio::post(native.strand, [handler = std::move(native.handler), text = std::move(native.payload_json),
                                          counted = NativeCall(*this)] {
            try {
                (*handler)(text);
            } catch (const std::exception& e) {
                log::error("shell", "event handler failed: {}", e.what());
            } catch (...) {
                log::error("shell", "event handler failed");
            }
        });
    }
    return {};
}

AppCore::NativeCall::NativeCall(AppCore& core) : m_core(&core) {
    std::lock_guard lock(core.m_natives_mutex);
    ++core.m_natives_in_flight;
}

// Does nothing when there is no core. Otherwise, the last call to finish wakes shutdown.
AppCore::NativeCall::~NativeCall() {
    if (!m_core) return;
    std::lock_guard lock(m_core->m_natives_mutex);
    if (--m_core->m_natives_in_flight == 0) m_core->m_natives_done.notify_all();
}

// The value is serialized on the calling thread. The callback with this id runs on the main thread
// only if the core still exists by then.
void AppCore::send_to_page(PageAddress page, std::uint32_t id, const nlohmann::ordered_json& value) {
    std::weak_ptr<AppCore> weak = weak_from_this();
    post_main([weak, page = std::move(page), id, text = json_text(value)] {
        if (auto self = weak.lock()) self->frontend().run_callback(page, id, text);
    });
}

// m_had_window lets window_closed tell "every window has closed" apart from "no window was opened
// yet".
void AppCore::window_opened(const std::string& label) {
    {
        std::lock_guard lock(m_windows_mutex);
        m_windows.insert(label);
        m_had_window = true;
    }
    notify_observers([&](WindowObserver& o) { o.created(label); });
}

void AppCore::observe_windows(std::shared_ptr<WindowObserver> observer) {
    if (observer) m_observers.push_back(std::move(observer));
}

void AppCore::notify_observers(const std::function<void(WindowObserver&)>& call) {
    // A copy: an observer may be added while the others are told.
    const auto observers = m_observers;
    // Each observer's exception is logged, and the remaining observers are still told.
    for (const auto& o : observers) {
        try {
            call(*o);
        } catch (const std::exception& e) {
            log::error("shell", "window observer failed: {}", e.what());
        } catch (...) {
            log::error("shell", "window observer failed");
        }
    }
}

// Tells the event router that the label now has page 0, before the label is dropped from the
// window set.
void AppCore::window_closed(const std::string& label) {
    m_events.page_committed(label, 0);
    bool last = false;
    {
        std::lock_guard lock(m_windows_mutex);
        m_windows.erase(label);
        last = m_windows.empty() && m_had_window;
    }
    // Closing the last window ends the application, as a desktop user expects.
    if (last && !m_shut_down.load()) m_frontend->quit(0);
}

void AppCore::page_committed(const std::string& label, std::uint64_t page_id) {
    m_events.page_committed(label, page_id);
}

bool AppCore::window_event(const std::string& label, const WindowEvent& event) {
    using Kind = WindowEvent::Kind;
    notify_observers([&](WindowObserver& o) { o.event(label, event); });
    const EventTarget target{EventTarget::Kind::Window, label};
    std::string_view name;
    std::optional<std::string> payload;
    switch (event.kind) {
        case Kind::CloseRequested: name = "tauri://close-requested"; break;
        case Kind::Destroyed: name = "tauri://destroyed"; break;
        case Kind::Moved:
            name = "tauri://move";
            payload = fmt::format("{{\"x\":{},\"y\":{}}}", event.x, event.y);
            break;
        case Kind::Resized:
            name = "tauri://resize";
            payload = fmt::format("{{\"width\":{},\"height\":{}}}", event.width, event.height);
            break;
        case Kind::Focused: name = "tauri://focus"; break;
        case Kind::Blurred: name = "tauri://blur"; break;
        case Kind::ThemeChanged:
            name = "tauri://theme-changed";
            payload = event.dark ? "\"dark\"" : "\"light\"";
            break;
    }
    // Asked before emitting: the page's own handler decides and then destroys the window.
    const bool held = event.kind == Kind::CloseRequested && m_events.page_listens_on_window(label, name);
    (void)emit(name, target, std::move(payload));
    return held;
}

bool AppCore::has_window(std::string_view label) const {
    std::lock_guard lock(m_windows_mutex);
    return m_windows.find(label) != m_windows.end();
}

std::vector<std::string> AppCore::window_labels() const {
    std::lock_guard lock(m_windows_mutex);
    return {m_windows.begin(), m_windows.end()};
}

// A second call returns at once through the m_shut_down check.
void AppCore::shutdown() {
    if (m_shut_down.load()) return;
    {
        // Listener calls already handed over finish first; bounded, as a listener may
        // be waiting for this (main) thread.
        std::unique_lock lock(m_natives_mutex);
        // Waits at most two seconds, then carries on even if native calls are still in flight.
        m_natives_done.wait_for(lock, std::chrono::seconds(2), [this] { return m_natives_in_flight == 0; });
    }
    // Order matters: stop the runtime so nothing new reaches the main queue from it,
    // close the main queue to every other thread, let it settle what it holds (page
    // replies) and destroy the windows, then drop the runtime's pending tasks (whose
    // destructors may only post into queues that now discard). Nothing queued for the
    // main thread is left behind holding the core.
    m_runtime.stop();
    {
        // After this store, no post_main can start handing work to the front end.
        std::unique_lock lock(m_main_gate);
        m_shut_down.store(true);
    }
    // Observers see the windows one last time (window state is saved here on exit).
    notify_observers([](WindowObserver& o) { o.exiting(); });
    // Observers are dropped right after their last notice.
    m_observers.clear();
    if (m_frontend) m_frontend->destroy_all();
    m_runtime.close();
    // Listeners and managed state may hold handles to the application (a captured
    // Window, a plug-in's handle): release them now, whoever still holds the core.
    m_events.clear();
    // The state is swapped out under the lock and destroyed outside it, so a destructor that calls
    // state() or manage() does not block on m_state_mutex.
    std::map<std::type_index, std::shared_ptr<void>> state;
    {
        std::lock_guard lock(m_state_mutex);
        state.swap(m_state);
    }
    state.clear();
}

}  // namespace detail

// ---- App ----

App::~App() {
    // Harmless after run(): shutdown returns early the second time.
    if (m_core) m_core->shutdown();
}

// Blocks in the front end's loop, then shuts the core down whatever the loop returned.
std::expected<int, std::string> App::run() {
    auto result = m_core->frontend().run();
    m_core->shutdown();
    return result;
}

// ---- Builder ----

Builder::Builder() = default;

Builder& Builder::plugin(Plugin plugin) {
    m_plugins.push_back(std::move(plugin));
    return *this;
}

// Replaces any hook set earlier.
Builder& Builder::setup(SetupHook hook) {
    m_setup = std::move(hook);
    return *this;
}

// Replaces any table set earlier.
Builder& Builder::invoke_handler(CommandTable table) {
    m_commands = std::move(table);
    return *this;
}

std::vector<std::string> Builder::plugin_names() const {
    std::vector<std::string> names;
    for (const auto& p : m_plugins) names.push_back(p.name);
    return names;
}

// Plugins are set up in order: built-in modules, then window-system modules, then user plugins,
// then the setup hook. The first failure aborts the build and returns its error. The builder's
// plugins and command table are moved out, so a second build starts without them.
std::expected<App, std::string> Builder::build(Context context, std::unique_ptr<detail::Frontend> frontend,
                                               std::vector<Plugin> window_system_modules) {
    std::vector<Plugin> plugins{detail::event_module(), detail::app_module(),  detail::resources_module(),
                                detail::path_module(),  detail::menu_module(), detail::tray_module()};
    for (auto& p : window_system_modules) plugins.push_back(std::move(p));
    for (auto& p : m_plugins) plugins.push_back(std::move(p));
    m_plugins.clear();
    auto core = std::make_shared<detail::AppCore>(std::move(context), std::move(plugins), std::move(m_commands));
    if (!frontend) return std::unexpected(std::string("no window system front end"));
    core->attach(std::move(frontend));
    // The App owns the core from here on, so if a setup fails, destroying it runs shutdown.
    App app = detail::CoreAccess::app(core);
    AppHandle handle = detail::CoreAccess::handle(core);
    for (const auto& p : core->plugins()) {
        if (!p.setup) continue;
        if (auto ok = p.setup(handle); !ok) return std::unexpected("plugin " + p.name + " failed to set up: " + ok.error());
    }
    if (m_setup) {
        if (auto ok = m_setup(handle); !ok) return std::unexpected("setup hook failed: " + ok.error());
    }
    return app;
}

// ---- AppHandle ----

Executor AppHandle::executor() const { return m_core->executor(); }

Executor AppHandle::blocking_executor() const { return m_core->blocking_executor(); }
const Context& AppHandle::context() const { return m_core->context(); }

Resources& AppHandle::resources() const { return m_core->resources(); }

bool AppHandle::manage_any(std::type_index type, std::shared_ptr<void> value) const {
    return m_core->manage(type, std::move(value));
}

std::shared_ptr<void> AppHandle::state_any(std::type_index type) const { return m_core->state(type); }

// Returns nullopt for a label not in the open-window set.
std::optional<Window> AppHandle::get_window(std::string_view label) const {
    if (!m_core->has_window(label)) return std::nullopt;
    return detail::CoreAccess::window(m_core, std::string(label));
}

std::expected<void, std::string> AppHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
    return m_core->emit(event, detail::EventTarget{}, detail::json_text(payload));
}

std::expected<std::filesystem::path, std::string> AppHandle::config_dir() const {
    return platform::paths::config_dir(m_core->context().config.identifier);
}

std::expected<std::filesystem::path, std::string> AppHandle::log_dir() const {
    return platform::paths::log_dir(m_core->context().config.identifier);
}

void AppHandle::post_main(std::move_only_function<void()> work) const { m_core->post_main(std::move(work)); }

// The weak handle does not keep the core alive. lock() returns nullopt once the core is gone.
WeakAppHandle AppHandle::weak() const { return WeakAppHandle(m_core); }

std::optional<AppHandle> WeakAppHandle::lock() const {
    auto core = m_core.lock();
    if (!core) return std::nullopt;
    return AppHandle(std::move(core));
}

// The quit is posted to the main thread. It does nothing if the core is gone by then, and
// post_main drops it after shutdown.
void AppHandle::exit(int code) const {
    std::weak_ptr<detail::AppCore> weak = m_core;
    m_core->post_main([weak, code] {
        if (auto core = weak.lock()) core->frontend().quit(code);
    });
}

}  // namespace shell

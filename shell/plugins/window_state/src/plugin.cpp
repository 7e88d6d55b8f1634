// The window-state plug-in: a window observer that restores a window's saved state
// when it is created, keeps its latest state as it moves and resizes, and writes the
// state file when a window closes and at exit. Main thread only (observer calls).
#include "shell/plugins/window_state.hpp"

#include "backend.hpp"

#include "shell/handle.hpp"
#include "shell/log.hpp"

namespace shell::plugins::window_state {

namespace {

// Log target for this plug-in's warnings.
constexpr std::string_view target = "shell::window_state";

class Tracker final : public detail::WindowObserver {
public:
    Tracker(WeakAppHandle app, std::shared_ptr<Backend> backend, std::filesystem::path file)
        : m_app(std::move(app)), m_backend(std::move(backend)), m_file(std::move(file)) {
        // The file is read only here; from then on m_states is the only copy, updated by capture
        // and written by save.
        auto saved = read_file(m_file);
        if (saved) {
            m_states = std::move(*saved);
        } else {
            // A damaged file costs the saved geometry, never the start.
            log::warn(target, "ignoring the window state file {}: {}", m_file.string(), saved.error());
        }
    }

    // Only labels with a saved entry are touched. The saved size always applies, but the position
    // applies only if it overlaps a monitor: a saved x = -5000 keeps the window's own centring.
    void created(const std::string& label) override {
        const auto it = m_states.find(label);
        if (it == m_states.end()) return;
        const auto native = native_window(label);
        if (!native) return;
        const auto monitors = m_backend->monitors();
        m_backend->apply(native, it->second, on_some_monitor(it->second, monitors));
    }

    // Moves and resizes only update memory; the file is written only when a window is about to
    // close, when it is destroyed, or at exit.
    void event(const std::string& label, const detail::WindowEvent& event) override {
        using Kind = detail::WindowEvent::Kind;
        switch (event.kind) {
            case Kind::Moved:
            case Kind::Resized:
                capture(label);
                break;
            case Kind::CloseRequested:
                capture(label);
                save();
                break;
            case Kind::Destroyed:
                save();  // what was captured last; the window has no geometry any more
                break;
            default:
                break;
        }
    }

    // Captures every open window, then writes once. If the app is already gone, whatever was
    // captured before is written.
    void exiting() override {
        if (auto app = m_app.lock())
            for (const auto& label : app->core()->window_labels()) capture(label);
        save();
    }

private:
    // Returns an empty NativeWindow once the app is gone, which makes every caller return early.
    detail::NativeWindow native_window(const std::string& label) {
        auto app = m_app.lock();
        if (!app) return {};
        return app->core()->frontend().native_window(label);
    }

    // Goes through merge so that a maximized window keeps the geometry it had before. For example,
    // before {100,80,900,650} and now {0,0,1920,1080,maximized} store {100,80,900,650,maximized}.
    // An unchanged state leaves m_dirty alone, so save does nothing.
    void capture(const std::string& label) {
        const auto native = native_window(label);
        if (!native) return;
        auto now = m_backend->capture(native);
        if (!now) return;
        const auto it = m_states.find(label);
        std::optional<WindowState> before;
        if (it != m_states.end()) before = it->second;
        const WindowState merged = merge(before, *now);
        if (before && *before == merged) return;
        m_states[label] = merged;
        m_dirty = true;
    }

    // On failure m_dirty stays true, so the next close or the exit tries again.
    void save() {
        if (!m_dirty) return;
        if (auto ok = write_file(m_file, m_states); !ok) {
            log::warn(target, "failed to save the window state to {}: {}", m_file.string(), ok.error());
            return;
        }
        m_dirty = false;
    }

    WeakAppHandle m_app;
    std::shared_ptr<Backend> m_backend;
    std::filesystem::path m_file;
    StateMap m_states;
    // Set when m_states changes, cleared only after a successful write.
    bool m_dirty = false;
};

}  // namespace

Plugin plugin(Options options) {
    auto setup = [options](AppHandle& app) -> std::expected<void, std::string> {
        auto dir = app.config_dir();
        // Without a config directory no observer is registered, but setup still succeeds so the
        // application starts.
        if (!dir) {
            log::warn(target, "window state is not kept: {}", dir.error());
            return {};
        }
        // The tracker gets only a weak handle, so it holds no strong reference to the app it
        // observes.
        app.core()->observe_windows(std::make_shared<Tracker>(app.weak(), make_backend(), *dir / options.filename));
        return {};
    };
    return Plugin{"window-state", std::move(setup), nullptr};
}

}  // namespace shell::plugins::window_state

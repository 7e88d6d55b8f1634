// The application builder and the application. Main thread only.
#pragma once

#include "shell/handle.hpp"
#include "shell/invoke.hpp"
#include "shell/plugin.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

namespace shell {

namespace detail {
class AppCore;
class Frontend;
}

using SetupHook = std::function<std::expected<void, std::string>(AppHandle)>;
// The application's command table: false if the command is not its own.
using CommandTable = std::function<bool(Invoke&)>;

class App {
public:
    explicit App(std::shared_ptr<detail::AppCore> core) : m_core(std::move(core)) {}
    // Move-only: the App owns the application's lifetime. Destroying it (or returning
    // from run) stops the runtime, drops its pending tasks and destroys the windows.
    App(App&&) noexcept = default;
    App& operator=(App&&) noexcept = default;
    ~App();
    AppHandle handle() const { return AppHandle(m_core); }
    // Runs the event loop on the calling (main) thread until the application quits.
    // Returns the exit code given to AppHandle::exit (0 when the last window closed).
    // Afterwards the runtime is gone: handles must not spawn onto it any more.
    std::expected<int, std::string> run();

private:
    std::shared_ptr<detail::AppCore> m_core;
};

class Builder {
public:
    Builder();
    Builder& plugin(Plugin plugin);
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(CommandTable table);
    // Initialises the window system, starts the runtime, runs every plug-in's setup in
    // order, then the setup hook. Main thread only.
    std::expected<App, std::string> build(Context context);
    // The same with another window system front end (shell tests without a display)
    // and the built-in modules that need that window system (registered after the
    // window-system-free ones, before the application's plug-ins).
    std::expected<App, std::string> build(Context context, std::unique_ptr<detail::Frontend> frontend,
                                          std::vector<Plugin> window_system_modules = {});

    // Names of the registered plug-ins, in order (for start-up checks).
    std::vector<std::string> plugin_names() const;

private:
    std::vector<Plugin> m_plugins;
    SetupHook m_setup;
    CommandTable m_commands;
};

}  // namespace shell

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
}

using SetupHook = std::function<std::expected<void, std::string>(AppHandle)>;
// The application's command table: false if the command is not its own.
using CommandTable = std::function<bool(Invoke&)>;

class App {
public:
    explicit App(std::shared_ptr<detail::AppCore> core) : m_core(std::move(core)) {}
    AppHandle handle() const { return AppHandle(m_core); }
    // Runs the event loop on the calling (main) thread until the application quits.
    // Returns the exit code given to AppHandle::exit (0 when the last window closed).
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

    // Names of the registered plug-ins, in order (for start-up checks).
    std::vector<std::string> plugin_names() const;

private:
    std::vector<Plugin> m_plugins;
    SetupHook m_setup;
    CommandTable m_commands;
};

}  // namespace shell

#include "plugins.hpp"

#include "lib.hpp"

#include <shell/plugins/dialog.hpp>
#include <shell/plugins/log.hpp>
#include <shell/plugins/opener.hpp>
#include <shell/plugins/process.hpp>
#include <shell/plugins/updater.hpp>
#include <shell/plugins/window_state.hpp>

namespace tarnu {

std::vector<shell::Plugin> registered_plugins() {
    shell::plugins::log::Options log_options;
    log_options.max_level = shell::log::Level::info;

    std::vector<shell::Plugin> plugins;
    plugins.push_back(shell::plugins::opener::plugin());
    plugins.push_back(shell::plugins::process::plugin());
    plugins.push_back(shell::plugins::dialog::plugin());
    plugins.push_back(tarnuextra::init());
    plugins.push_back(shell::plugins::log::plugin(log_options));
    // Feed and key come from the context; the platform HTTP client; the running program.
    plugins.push_back(shell::plugins::updater::plugin({}));
    // Every kind of state, every window, the default file name.
    plugins.push_back(shell::plugins::window_state::plugin());
    return plugins;
}

}  // namespace tarnu

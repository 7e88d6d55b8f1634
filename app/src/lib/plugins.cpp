#include "plugins.hpp"

#include "lib.hpp"

#include <shell/plugins/dialog.hpp>
#include <shell/plugins/log.hpp>
#include <shell/plugins/opener.hpp>
#include <shell/plugins/process.hpp>
#include <shell/plugins/updater.hpp>

namespace tarnu {

namespace {
// A plug-in slot whose commands are not part of this build yet: registered by name,
// so the order and the names are those of the finished application.
shell::Plugin slot(std::string name) {
    shell::Plugin p;
    p.name = std::move(name);
    return p;
}
}  // namespace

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
    plugins.push_back(slot("window-state"));
    return plugins;
}

}  // namespace tarnu

#include "lib.hpp"

#include "commands.hpp"

namespace tarnuextra {

shell::Plugin init() {
    shell::Plugin plugin;
    plugin.name = "tarnuextra";
    plugin.setup = [](shell::AppHandle& app) -> std::expected<void, std::string> {
        // At most one state per type; a second registration is simply not taken.
        app.manage(std::make_shared<Tarnuextra>(app.weak()));
        return {};
    };
    plugin.invoke = [](shell::Invoke& inv) { return invoke_handler(inv); };
    return plugin;
}

std::shared_ptr<Tarnuextra> tarnuextra(const shell::AppHandle& app) { return app.state<Tarnuextra>(); }

}  // namespace tarnuextra

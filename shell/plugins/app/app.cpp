// The built-in "app" module: the application's name, version and identifier, and
// the shell's version. Answers inline on a runtime thread.
#include "../../src/builtin.hpp"
#include "../../src/core.hpp"

namespace shell::detail {

namespace {

bool handle(Invoke& inv) {
    const auto command = inv.plugin_command();
    const auto& context = inv.app.context();
    if (command == "version") {
        inv.resolver.resolve(context.config.version.value_or(context.package_info.version.to_string()));
    } else if (command == "name") {
        inv.resolver.resolve(context.config.product_name.value_or(context.package_info.name));
    } else if (command == "identifier") {
        inv.resolver.resolve(context.config.identifier);
    } else if (command == "tauri_version") {
        inv.resolver.resolve(shell_version);
    } else {
        return false;
    }
    return true;
}

}  // namespace

Plugin app_module() { return Plugin{"app", nullptr, handle}; }

}  // namespace shell::detail

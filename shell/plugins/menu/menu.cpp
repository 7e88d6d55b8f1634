// The built-in "menu" and "tray" modules: this application creates no menu and no tray
// icon, so every call a page makes of them is refused with a plain text (the page's
// client treats it like any other failed call). Answers inline on a runtime thread.
#include "../../src/builtin.hpp"
#include "../../src/core.hpp"

namespace shell::detail {

namespace {

bool refuse(Invoke& inv) {
    inv.resolver.reject("plugin:" + std::string(inv.plugin_name()) + "|" + std::string(inv.plugin_command()) +
                        " is not supported: this application has no menu or tray icon");
    return true;
}

}  // namespace

Plugin menu_module() { return Plugin{"menu", nullptr, refuse}; }

Plugin tray_module() { return Plugin{"tray", nullptr, refuse}; }

}  // namespace shell::detail

// The built-in "resources" module: `close {rid}` releases what a page holds by id
// (an update, downloaded bytes). Answers inline on a runtime thread.
#include "../../src/builtin.hpp"
#include "../../src/core.hpp"

#include <fmt/format.h>

namespace shell::detail {

namespace {

bool handle(Invoke& inv) {
    if (inv.plugin_command() != "close") return false;
    auto rid = arg<ResourceId>(inv, "rid");
    if (!rid) return inv.resolver.reject(rid.error()), true;
    if (!inv.app.resources().close(*rid)) return inv.resolver.reject(fmt::format("resource id {} is invalid", *rid)), true;
    inv.resolver.resolve(nullptr);
    return true;
}

}  // namespace

Plugin resources_module() { return Plugin{"resources", nullptr, handle}; }

}  // namespace shell::detail

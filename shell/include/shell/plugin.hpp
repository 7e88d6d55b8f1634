// A plug-in: a name, an optional setup run once when the application is built,
// and an optional handler for the page's "plugin:<name>|<command>" calls.
#pragma once

#include "shell/invoke.hpp"

#include <expected>
#include <functional>
#include <string>

namespace shell {

class AppHandle;

struct Plugin {
    std::string name;
    // Runs on the main thread after the application is built, in registration order.
    std::function<std::expected<void, std::string>(AppHandle&)> setup;
    // Called on a runtime thread after the access check. Return false if the command is
    // unknown (the shell then rejects with its "not found" text); when it returns true it
    // has taken the call and answers it through inv.resolver, now or later.
    std::function<bool(Invoke& inv)> invoke;
};

}  // namespace shell

// Native dialogs ("dialog"): `message`, `ask`, `confirm`, `open` and `save`, each shown
// parented to the calling window; the call is answered when the user responds.
// plugin() on the main thread while the application is built.
#pragma once

#include "shell/plugin.hpp"

namespace shell::plugins::dialog {

shell::Plugin plugin();

}  // namespace shell::plugins::dialog

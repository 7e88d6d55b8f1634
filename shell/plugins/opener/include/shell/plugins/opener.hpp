// The URL opener ("opener"): `open_url` through the desktop's default handler, only for
// URLs the opener's global scope in the access tables allows, and `reveal_item_in_dir`.
// plugin() on the main thread while the application is built.
#pragma once

#include "shell/plugin.hpp"

namespace shell::plugins::opener {

// The plug-in over the platform's desktop handler.
shell::Plugin plugin();

}  // namespace shell::plugins::opener

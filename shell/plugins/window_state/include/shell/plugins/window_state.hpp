// The window-state plug-in ("window-state"): saves each window's size, position,
// maximized, fullscreen, visibility and decorations when it closes and when the
// application exits, and restores them when the window is created. The state file
// lives in the per-user config directory. plugin() is called while the application is
// built; the plug-in itself works on the main thread.
#pragma once

#include "shell/plugin.hpp"

#include <string>

namespace shell::plugins::window_state {

struct Options {
    // The state file's name in the per-user config directory.
    std::string filename = "window-state.json";
};

Plugin plugin(Options options = {});

}  // namespace shell::plugins::window_state

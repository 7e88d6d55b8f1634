// The shell's built-in modules, registered ahead of the application's plug-ins:
// "event" (listen/unlisten/emit/emit_to), "app", "resources", "path", "menu" and "tray"
// (the last two refuse everything); the window system adds
// "window" (plugins/window/window_backend.hpp). Built once on the main thread.
#pragma once

#include "shell/plugin.hpp"

namespace shell::detail {

Plugin event_module();
Plugin app_module();
Plugin resources_module();
Plugin path_module();
// Menus and tray icons: every command refused as not supported.
Plugin menu_module();
Plugin tray_module();

// The version this shell layer reports to pages that ask for it.
inline constexpr const char* shell_version = "2.0.0";

}  // namespace shell::detail

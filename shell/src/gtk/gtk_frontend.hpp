// Factory of the GTK 3 + WebKitGTK front end. Main thread only; the rest of the
// shell reaches GTK/WebKit only through the Frontend interface.
#pragma once

#include "../core.hpp"

#include <expected>
#include <memory>
#include <string>

namespace shell::detail {

// Initialises GTK (idempotent). An error string when there is no display.
std::expected<void, std::string> gtk_initialise();

std::unique_ptr<Frontend> make_gtk_frontend();

// True when GTK draws with a dark theme (main thread).
bool gtk_dark_theme();

// The window's always-on-top setting, kept as object data on the GtkWindow.
inline constexpr const char* always_on_top_key = "shell-always-on-top";

}  // namespace shell::detail

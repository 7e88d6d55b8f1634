// The setup hook and the setup task: choose the start URL, create window "main"
// with its two initialisation scripts. The hook runs on the main thread and only
// starts the task; the task runs on the runtime.
#pragma once

#include "models.hpp"

#include <shell/app.hpp>

#include <expected>
#include <string>

namespace tarnu {

std::expected<void, std::string> setup_hook(shell::AppHandle app);

// The window "main" as the system creates it, opening `url`.
shell::WindowConfig main_window_config(shell::WindowUrl url, const tarnuextra::Insets& insets = {});

// The fallback start URL from the frontend setting, or why there is none.
std::expected<shell::WindowUrl, std::string> fallback_start_url(const shell::FrontendDist& frontend);

}  // namespace tarnu

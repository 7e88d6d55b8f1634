// Per-user directories of an application, named by its bundle identifier.
// Pure functions of the environment; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::paths {

// Linux: $XDG_CONFIG_HOME/<identifier>, else ~/.config/<identifier>.
std::expected<std::filesystem::path, std::string> config_dir(std::string_view identifier);
// Linux: $XDG_DATA_HOME/<identifier>/logs, else ~/.local/share/<identifier>/logs.
std::expected<std::filesystem::path, std::string> log_dir(std::string_view identifier);

}  // namespace platform::paths

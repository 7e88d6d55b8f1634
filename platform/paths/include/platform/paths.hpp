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

// The user's base directories (Linux: the XDG base directories and the user
// directories of user-dirs.dirs).
enum class Base {
    Home, Config, Data, Cache, Runtime, Executable, Font,
    Desktop, Document, Download, Music, Picture, Public, Video, Template,
};
// An error when the directory is not defined for this user (no $XDG_RUNTIME_DIR, a
// user directory user-dirs.dirs does not name).
std::expected<std::filesystem::path, std::string> base_dir(Base base);

}  // namespace platform::paths

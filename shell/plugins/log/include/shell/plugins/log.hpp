// The logging plug-in ("log"): sends the facade's records to standard output and to
// a size-capped file in the per-user log directory, up to a maximum level.
// configure() and plugin() are called on the main thread while the application is built.
#pragma once

#include "shell/log.hpp"
#include "shell/plugin.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace shell::plugins::log {

struct Options {
    // Records less severe than this are dropped.
    shell::log::Level max_level = shell::log::Level::trace;
    bool to_stdout = true;
    bool to_file = true;
    // File name without ".log"; empty: the plug-in uses the package name ("Tarnu.log").
    std::string file_stem;
    // The file never grows past this; see CappedFileSink for how it rotates.
    std::uint64_t max_file_size = 40'000;
    // Rotated files kept beside it: "<stem>.log.1" (newest) .. "<stem>.log.<backups>".
    unsigned backups = 1;
};

// Installs the sinks and the level. The log directory is created if missing; an
// error (directory or file not usable, no file name) leaves the previous set-up in place.
std::expected<void, std::string> configure(const Options& options, std::filesystem::path log_dir);

// The plug-in: its setup reads the log directory and the package name from the
// application and calls configure(). It has no page commands.
shell::Plugin plugin(Options options = {});

}  // namespace shell::plugins::log

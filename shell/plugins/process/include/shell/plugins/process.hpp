// Process control ("process"): `restart` ends the event loop and marks the program for
// a fresh start, which restart_if_requested() performs once the application is gone.
// plugin() on the main thread while building; restart_if_requested() on the main thread
// after App::run has returned and the App is destroyed.
#pragma once

#include "shell/plugin.hpp"

#include <string>

namespace shell::plugins::process {

shell::Plugin plugin();

// If a page asked for a restart, replaces this process with a new run of the same
// program with the same arguments and environment; returns only if that failed (the
// error text) or no restart was asked for (empty).
std::string restart_if_requested();

}  // namespace shell::plugins::process

// Control of the logging facade's backend: which sinks receive records and the
// maximum level. Used by the logging plug-in (shell/plugins/log) and its tests.
// Thread-safe; a record written while the sinks are replaced goes to the old or the new set.
#pragma once

#include "shell/log.hpp"

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

#include <memory>
#include <vector>

namespace shell::log::backend {

// The record format shared by every sink:
// "[2026-12-17 21:00:00.123][INFO][tarnu_lib::config] text" (local time).
std::unique_ptr<spdlog::formatter> make_formatter();

// From now on records at `max_level` or more severe go to `sinks` (each given the
// record format); the previous sinks are released, which closes their files.
void install(std::vector<spdlog::sink_ptr> sinks, Level max_level);

// Releases every sink; records are dropped until the next install().
void reset();

}  // namespace shell::log::backend

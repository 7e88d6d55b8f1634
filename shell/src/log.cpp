// Minimal facade backend: spdlog's default logger. The logging plug-in replaces
// its sinks and level when the application is built.
#include "shell/log.hpp"

#include <spdlog/spdlog.h>

namespace shell::log {

namespace {
spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::error: return spdlog::level::err;
        case Level::warn: return spdlog::level::warn;
        case Level::info: return spdlog::level::info;
        case Level::debug: return spdlog::level::debug;
        case Level::trace: return spdlog::level::trace;
    }
    return spdlog::level::info;
}
}  // namespace

bool enabled(Level level) noexcept { return spdlog::default_logger_raw()->should_log(to_spdlog(level)); }

void write(Level level, std::string_view target, std::string_view message) noexcept {
    try {
        spdlog::default_logger_raw()->log(to_spdlog(level), "[{}] {}", target, message);
    } catch (...) {
    }
}

}  // namespace shell::log

// The logging facade: levels error..trace, every record carries its target (a
// module path such as "tarnu_lib::config"). Where records go and the maximum
// level are decided by the logging plug-in (shell/plugins/log). Thread-safe.
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <string_view>

namespace shell::log {

enum class Level { error, warn, info, debug, trace };

// True if a record at `level` would be written now (cheap; lets callers skip formatting).
bool enabled(Level level) noexcept;

// Writes one record. Never throws.
void write(Level level, std::string_view target, std::string_view message) noexcept;

template <class... A>
void emit(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) noexcept {
    if (!enabled(level)) return;
    try {
        write(level, target, fmt::format(f, std::forward<A>(args)...));
    } catch (...) {
        // Formatting failed (out of memory): say so where the log cannot.
        std::fputs("log: a record could not be formatted\n", stderr);
    }
}

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) noexcept { emit(Level::error, target, f, std::forward<A>(a)...); }
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) noexcept { emit(Level::warn, target, f, std::forward<A>(a)...); }
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) noexcept { emit(Level::info, target, f, std::forward<A>(a)...); }
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) noexcept { emit(Level::debug, target, f, std::forward<A>(a)...); }
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) noexcept { emit(Level::trace, target, f, std::forward<A>(a)...); }

}  // namespace shell::log

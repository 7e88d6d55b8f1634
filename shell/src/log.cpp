// The logging facade's backend on spdlog. One logger for the whole program: a set
// of spdlog sinks behind a shared pointer, swapped as a whole; the record's target
// travels in the record's logger-name field, so every sink prints it through the
// pattern. Until the logging plug-in installs sinks, records are dropped.
#include "shell/detail/log_backend.hpp"

#include <spdlog/pattern_formatter.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace shell::log {

namespace {

constexpr int off = -1;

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

// "%*": the level in upper case, as the records show it.
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
            case spdlog::level::trace: name = "TRACE"; break;
            case spdlog::level::debug: name = "DEBUG"; break;
            case spdlog::level::info: name = "INFO"; break;
            case spdlog::level::warn: name = "WARN"; break;
            case spdlog::level::err: name = "ERROR"; break;
            default: name = "CRITICAL"; break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<spdlog::custom_flag_formatter> clone() const override {
        return std::make_unique<UpperLevelFlag>();
    }
};

using Sinks = std::vector<spdlog::sink_ptr>;

struct Backend {
    std::atomic<int> max_level{off};
    // Writers hold it shared for the whole write; install/reset hold it exclusively, so
    // once a swap returns no record is still going to the previous sinks (two sinks
    // appending to one file would each miscount its size).
    std::shared_mutex mutex;
    std::shared_ptr<const Sinks> sinks;
};

// Never destroyed: records written from other static destructors at exit stay safe.
Backend& state() {
    static Backend* b = new Backend;
    return *b;
}

}  // namespace

bool enabled(Level level) noexcept {
    return static_cast<int>(level) <= state().max_level.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view message) noexcept {
    if (!enabled(level)) return;
    std::shared_lock lock(state().mutex);
    const auto& sinks = state().sinks;
    if (!sinks) return;
    const spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()), to_spdlog(level),
                                       spdlog::string_view_t(message.data(), message.size()));
    for (const auto& sink : *sinks) {
        try {
            sink->log(msg);
            sink->flush();
        } catch (...) {
            // A failing sink must not silence the others or reach the caller; the log
            // cannot report on itself, so standard error says it.
            std::fputs("log: a log sink failed to write a record\n", stderr);
        }
    }
}

namespace backend {

std::unique_ptr<spdlog::formatter> make_formatter() {
    spdlog::pattern_formatter::custom_flags flags;
    flags['*'] = std::make_unique<UpperLevelFlag>();
    return std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%d %H:%M:%S.%e][%*][%n] %v",
                                                       spdlog::pattern_time_type::local, "\n", std::move(flags));
}

void install(std::vector<spdlog::sink_ptr> sinks, Level max_level) {
    for (auto& sink : sinks) {
        sink->set_level(spdlog::level::trace);
        sink->set_formatter(make_formatter());
    }
    auto next = std::make_shared<const Sinks>(std::move(sinks));
    std::shared_ptr<const Sinks> previous;
    {
        std::unique_lock lock(state().mutex);
        previous = std::exchange(state().sinks, std::move(next));
        state().max_level.store(static_cast<int>(max_level), std::memory_order_relaxed);
    }
    // `previous` is released here, outside the lock (a writer may still hold it).
}

void reset() {
    std::shared_ptr<const Sinks> previous;
    {
        std::unique_lock lock(state().mutex);
        state().max_level.store(off, std::memory_order_relaxed);
        previous = std::exchange(state().sinks, nullptr);
    }
}

}  // namespace backend

}  // namespace shell::log

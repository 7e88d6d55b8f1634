// Captures the records of the logging facade for assertions: level, target, text.
// Install in a test; any thread may log meanwhile.
#pragma once

#include <shell/detail/log_backend.hpp>

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rtc_test {

// Holds one captured log entry: its level, the logger name as the target, and the formatted
// payload as the text.
struct Record {
    spdlog::level::level_enum level;
    std::string target;
    std::string text;
};

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Copies under the sink's own mutex, so callers iterate a snapshot while other threads keep
    // logging.
    std::vector<Record> records() {
        std::lock_guard lock(mutex_);
        return m_records;
    }
    // Texts of records of `target`, in order.
    std::vector<std::string> texts(const std::string& target = "tarnu_lib::rtc") {
        std::vector<std::string> out;
        for (auto& r : records())
            if (r.target == target) out.push_back(r.text);
        return out;
    }
    // Counts exact matches among texts of the default target only.
    std::size_t count(const std::string& text) {
        auto t = texts();
        return static_cast<std::size_t>(std::count(t.begin(), t.end(), text));
    }
    // Counts texts of the default target that begin with the prefix.
    std::size_t count_prefix(const std::string& prefix) {
        std::size_t n = 0;
        for (auto& t : texts())
            if (t.starts_with(prefix)) ++n;
        return n;
    }
    bool has(const std::string& text) { return count(text) > 0; }

protected:
    // base_sink calls this with mutex_ already held, so the push needs no lock of its own.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // Both views are copied because log_msg only borrows them for the call.
        m_records.push_back({msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                             std::string(msg.payload.data(), msg.payload.size())});
    }
    // Records live in memory, so there is nothing to flush.
    void flush_() override {}

private:
    std::vector<Record> m_records;
};

inline std::shared_ptr<CaptureSink> capture_log() {
    auto sink = std::make_shared<CaptureSink>();
    // Trace level lets every record reach the sink. Tests undo this with backend::reset.
    shell::log::backend::install({sink}, shell::log::Level::trace);
    return sink;
}

}  // namespace rtc_test

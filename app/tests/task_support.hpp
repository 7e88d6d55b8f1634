// Test helpers for the core's tasks: run one on a pool and wait, capture log records,
// make a fresh directory. Test threads only.
#pragma once

#include <config/store.hpp>
#include <shell/detail/log_backend.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace core_test {

template <class T>
T run(boost::asio::thread_pool& pool, shell::Task<T> task) {
    auto future = boost::asio::co_spawn(pool, std::move(task), boost::asio::use_future);
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        throw std::runtime_error("task did not finish in 30 s");
    return future.get();
}

// Records "<LEVEL> <target> <text>" for every log record while alive.
class LogCapture {
public:
    LogCapture() {
        m_sink = std::make_shared<Sink>();
        shell::log::backend::install({m_sink}, shell::log::Level::trace);
    }
    ~LogCapture() { shell::log::backend::reset(); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(m_sink->lines_mutex);
        return m_sink->lines;
    }
    void clear() {
        std::lock_guard lock(m_sink->lines_mutex);
        m_sink->lines.clear();
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        mutable std::mutex lines_mutex;
        std::vector<std::string> lines;
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::string line = std::string(spdlog::level::to_string_view(msg.level).data(),
                                           spdlog::level::to_string_view(msg.level).size()) +
                               " " + std::string(msg.logger_name.data(), msg.logger_name.size()) + " " +
                               std::string(msg.payload.data(), msg.payload.size());
            std::lock_guard lock(lines_mutex);
            lines.push_back(std::move(line));
        }
        void flush_() override {}
    };
    std::shared_ptr<Sink> m_sink;
};

// Ends the application with `code` after `limit`, so a hang fails the test at once
// instead of at CTest's timeout.
inline void exit_after(shell::AppHandle app, std::chrono::seconds limit, int code = 3) {
    auto timeout = [](shell::AppHandle h, std::chrono::seconds after, int status) -> shell::Task<void> {
        boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, after);
        co_await t.async_wait(boost::asio::use_awaitable);
        h.exit(status);
    };
    auto ex = app.executor();
    shell::spawn(ex, timeout(app, limit, code), "test timeout");
}

inline std::filesystem::path fresh_dir(const std::string& name) {
    static int counter = 0;
    auto dir = std::filesystem::temp_directory_path() /
               ("tarnu-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

inline tarnu::config::StoreEnv env_for(const std::filesystem::path& dir, boost::asio::thread_pool& pool) {
    return tarnu::config::StoreEnv{[dir]() -> std::expected<std::filesystem::path, std::string> { return dir; },
                                   pool.get_executor()};
}

// The plug-in's test folder: the fake system profiler and its captured outputs.
inline std::filesystem::path plugin_tests_dir() {
    return std::filesystem::path(std::getenv("TARNU_SOURCE_DIR")) / "plugin-tarnuextra" / "tests";
}

// Puts the fake system profiler first on PATH (once per process) and has it print the
// outputs in `fixtures` (<data type>.txt).
inline void use_fake_profiler(const std::filesystem::path& fixtures = plugin_tests_dir() / "fixtures") {
    static const bool on_path = [] {
        const std::string path = (plugin_tests_dir() / "fake-bin").string() + ":" + std::getenv("PATH");
        return ::setenv("PATH", path.c_str(), 1) == 0;
    }();
    if (!on_path) throw std::runtime_error("PATH not set");
    ::setenv("TARNU_PROFILER_FIXTURES", fixtures.c_str(), 1);
}

}  // namespace core_test

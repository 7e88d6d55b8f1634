// A window-system stand-in for core tests: queued main-thread work is run by the
// test itself (drain), and every page delivery is recorded. Thread-safe.
#pragma once

#include "core.hpp"

#include <mutex>
#include <vector>

namespace shell_test {

struct PageFrame {
    std::string label;
    std::uint64_t page_id;
    std::uint32_t id;
    nlohmann::json value;
};

class FakeFrontend final : public shell::detail::Frontend {
public:
    void post(std::move_only_function<void()> work) override {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(work));
    }
    // Runs queued main-thread work on the calling thread, until the queue is empty.
    void drain() {
        for (;;) {
            std::vector<std::move_only_function<void()>> batch;
            {
                std::lock_guard lock(mutex);
                batch.swap(queue);
            }
            if (batch.empty()) return;
            for (auto& w : batch) w();
        }
    }
    std::expected<int, std::string> run() override { return exit_code; }
    void quit(int code) override { exit_code = code; quit_called = true; }
    std::expected<void, std::string> create_window(const shell::WindowConfig& config) override {
        owner().window_opened(config.label);
        return {};
    }
    std::expected<shell::WindowInfo, std::string> window_info(std::string_view label) override {
        shell::WindowInfo info;
        info.label = label;
        return info;
    }
    std::expected<void, std::string> set_title(std::string_view, std::string_view) override { return {}; }
    std::expected<void, std::string> close_window(std::string_view label) override {
        owner().window_closed(std::string(label));
        return {};
    }
    void run_callback(std::string_view label, std::uint64_t page_id, std::uint32_t id, const std::string& json) override {
        std::lock_guard lock(mutex);
        frames.push_back({std::string(label), page_id, id, nlohmann::json::parse(json)});
    }
    void destroy_all() override { drain(); }

    std::vector<PageFrame> take_frames() {
        std::lock_guard lock(mutex);
        return std::exchange(frames, {});
    }

    std::mutex mutex;
    std::vector<std::move_only_function<void()>> queue;
    std::vector<PageFrame> frames;
    int exit_code = 0;
    bool quit_called = false;
};

}  // namespace shell_test

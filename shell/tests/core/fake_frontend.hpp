// A window-system stand-in for core tests: queued main-thread work is run by the
// test itself (drain), and every page delivery is recorded. Thread-safe.
#pragma once

#include "core.hpp"

#include <mutex>
#include <vector>

namespace shell_test {

// One runCallback as the page would run it (an event frame is split per handler).
struct PageFrame {
    std::string label;
    std::uint64_t page_id;
    std::uint32_t id;
    nlohmann::json value;
    std::uint64_t nonce = 0;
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
    shell::detail::NativeWindow native_window(std::string_view) override { return {}; }
    // The window's close as the window system reports it.
    void close(const std::string& label) { owner().window_closed(label); }
    void run_callback(const shell::detail::PageAddress& page, std::uint32_t id, const std::string& json) override {
        std::lock_guard lock(mutex);
        frames.push_back({page.label, page.page_id, id, nlohmann::json::parse(json), page.nonce});
    }
    void deliver_event(const shell::detail::PageAddress& page, const std::string& frame) override {
        const auto value = nlohmann::json::parse(frame);
        std::lock_guard lock(mutex);
        ++event_calls;
        for (const auto& to : value.at("to")) {
            nlohmann::json one = {{"event", value.at("event")}, {"id", to.at(1)}};
            if (value.contains("payload")) one["payload"] = value["payload"];
            frames.push_back({page.label, page.page_id, to.at(0).get<std::uint32_t>(), std::move(one), page.nonce});
        }
    }
    void destroy_all() override { drain(); }

    std::vector<PageFrame> take_frames() {
        std::lock_guard lock(mutex);
        return std::exchange(frames, {});
    }

    std::mutex mutex;
    std::vector<std::move_only_function<void()>> queue;
    std::vector<PageFrame> frames;
    int event_calls = 0;  // deliver_event calls: one per page and emission
    int exit_code = 0;
    bool quit_called = false;
};

}  // namespace shell_test

// The headless front end: one thread stands in for the main thread.
#include "shell/testing/headless.hpp"

#include "core.hpp"
#include "shell/log.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace shell::testing {

namespace {

class HeadlessFrontend final : public detail::Frontend {
public:
    HeadlessFrontend() : m_thread([this] { loop(); }) {}
    ~HeadlessFrontend() override { stop(); }

    void post(std::move_only_function<void()> work) override {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(work));
        m_cv.notify_all();
    }
    std::expected<int, std::string> run() override {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_quit; });
        m_quit = false;
        return m_code;
    }
    void quit(int code) override {
        std::lock_guard lock(m_mutex);
        m_code = code;
        m_quit = true;
        m_cv.notify_all();
    }
    std::expected<void, std::string> create_window(const WindowConfig& config) override {
        owner().window_opened(config.label);
        return {};
    }
    // Windows are names only: no native window, no page to deliver to.
    detail::NativeWindow native_window(std::string_view) override { return {}; }
    void run_callback(const detail::PageAddress&, std::uint32_t, const std::string&) override {}
    void deliver_event(const detail::PageAddress&, const std::string&) override {}
    // Shutdown, on the thread that ends the application: the stand-in main thread
    // finishes what it holds, then stops.
    void destroy_all() override { stop(); }

private:
    void loop() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty()) return;  // stopping, and nothing left
            auto work = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            detail::run_main_work(work);
            work = nullptr;
            lock.lock();
        }
    }
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_cv.notify_all();
        }
        if (m_thread.joinable()) m_thread.join();
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::move_only_function<void()>> m_queue;
    bool m_stopping = false;
    bool m_quit = false;
    int m_code = 0;
    std::thread m_thread;  // last: starts once the members above exist
};

}  // namespace

std::expected<App, std::string> build_headless(Builder& builder, Context context) {
    return builder.build(std::move(context), std::make_unique<HeadlessFrontend>());
}

}  // namespace shell::testing

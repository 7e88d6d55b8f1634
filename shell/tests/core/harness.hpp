// Builds an App over the fake front end and calls commands as a page would.
#pragma once

#include "fake_frontend.hpp"

#include "shell/app.hpp"
#include "shell/testing/allow_all.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

namespace shell_test {

// Records every answer a call gets (there must be exactly one).
struct Recorder final : shell::detail::ReplySink {
    void deliver(bool ok, nlohmann::ordered_json value) noexcept override {
        std::lock_guard lock(mutex);
        answers.emplace_back(ok, nlohmann::json(value));
        cv.notify_all();
    }
    // Waits for the first answer (the runtime may answer later).
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return !answers.empty(); });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return answers.size();
    }
    bool ok() {
        std::lock_guard lock(mutex);
        return answers.at(0).first;
    }
    nlohmann::json value() {
        std::lock_guard lock(mutex);
        return answers.at(0).second;
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<bool, nlohmann::json>> answers;
};

// Polls `pred` from the test thread until it holds or `limit` passes.
template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// A context whose access table lets every plug-in call through: the gate is closed
// without one, so tests that call "plugin:" commands install it explicitly.
inline shell::Context allowing_context() {
    shell::Context context;
    context.acl = shell::testing::allow_all();
    return context;
}

struct TestApp {
    explicit TestApp(shell::Builder builder = {}, shell::Context context = {}) {
        auto fe = std::make_unique<FakeFrontend>();
        frontend = fe.get();
        auto built = builder.build(std::move(context), std::move(fe));
        if (!built) throw std::runtime_error(built.error());
        app.emplace(std::move(*built));
    }
    shell::AppHandle handle() const { return app->handle(); }
    shell::detail::AppCore& core() const { return *app->handle().core(); }

    // Dispatches like a page call from window `label`, page 1, on the calling thread.
    std::shared_ptr<Recorder> call(std::string command, nlohmann::json args = nlohmann::json::object(),
                                   std::string label = "main", std::string url = "http://127.0.0.1/") {
        auto rec = std::make_shared<Recorder>();
        shell::Invoke inv{std::move(command), std::move(args), shell::CallOrigin{label, label, std::move(url), 1},
                          handle(), shell::Resolver(rec)};
        core().dispatch(std::move(inv));
        return rec;
    }

    // The same from any page.
    std::shared_ptr<Recorder> call_from(shell::CallOrigin origin, std::string command, nlohmann::json args) {
        auto rec = std::make_shared<Recorder>();
        core().dispatch(shell::Invoke{std::move(command), std::move(args), std::move(origin), handle(), shell::Resolver(rec)});
        return rec;
    }

    FakeFrontend* frontend = nullptr;
    std::optional<shell::App> app;
};

}  // namespace shell_test

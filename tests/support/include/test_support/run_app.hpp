// Runs an application's event loop with a deadline, so that a page that never reports
// fails the test in seconds instead of at CTest's timeout. Main thread (it runs the loop).
#pragma once

#include <shell/app.hpp>
#include <shell/runtime.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <expected>
#include <string>

namespace test_support {

// The exit status a run that hit its deadline returns.
inline constexpr int deadline_exit_code = 3;

inline shell::Task<void> exit_after(shell::AppHandle app, std::chrono::seconds limit) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
    co_await timer.async_wait(boost::asio::use_awaitable);
    app.exit(deadline_exit_code);
}

inline std::expected<int, std::string> run_with_deadline(shell::App& app, std::chrono::seconds limit) {
    auto handle = app.handle();
    auto ex = handle.executor();
    shell::spawn(ex, exit_after(handle, limit), "test deadline");
    return app.run();
}

}  // namespace test_support

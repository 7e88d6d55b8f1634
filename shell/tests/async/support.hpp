// Helpers for the async toolkit tests: run a task on a runtime and wait for it
// with a deadline, and poll a condition from the test thread. Test thread only.
#pragma once

#include "shell/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace async_test {

using namespace std::chrono_literals;

// A hung task fails the test instead of hanging it until the CTest timeout.
template <class T>
T run(shell::Runtime& rt, shell::Task<T> task, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto done = boost::asio::co_spawn(rt.executor(), std::move(task), boost::asio::use_future);
    if (done.wait_for(limit) != std::future_status::ready) throw std::runtime_error("task did not finish in time");
    return done.get();
}

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Lets other tasks run before this one goes on.
inline shell::Task<void> yield() {
    auto ex = co_await boost::asio::this_coro::executor;
    co_await boost::asio::post(ex, boost::asio::use_awaitable);
}

}  // namespace async_test

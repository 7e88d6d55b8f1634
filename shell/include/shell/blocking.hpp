// Runs a blocking call (a child process, a keychain or profiler call) on the runtime's
// bounded pool for blocking work, so runtime workers stay free for routing, timers and
// replies. Call from a task on the runtime; the task resumes on its own executor.
#pragma once

#include "shell/runtime.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace shell {

// `work` is taken by value: name a capturing lambda before the co_await (g++ 12
// miscompiles a lambda temporary inside a co_await expression).
template <class F>
Task<std::invoke_result_t<F&>> run_blocking(Executor blocking, F work) {
    using R = std::invoke_result_t<F&>;
    const auto home = co_await boost::asio::this_coro::executor;
    co_await boost::asio::post(boost::asio::bind_executor(blocking, boost::asio::use_awaitable));
    // Whatever happens, go home before handing the outcome back, so the caller never
    // continues on the blocking pool.
    std::exception_ptr failure;
    if constexpr (std::is_void_v<R>) {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        co_await boost::asio::post(boost::asio::bind_executor(home, boost::asio::use_awaitable));
        if (failure) std::rethrow_exception(failure);
    } else {
        std::optional<R> result;
        try {
            result.emplace(work());
        } catch (...) {
            failure = std::current_exception();
        }
        co_await boost::asio::post(boost::asio::bind_executor(home, boost::asio::use_awaitable));
        if (failure) std::rethrow_exception(failure);
        co_return std::move(*result);
    }
}

}  // namespace shell

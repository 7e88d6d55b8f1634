// The shell's multi-threaded asynchronous runtime: a Boost.Asio thread pool, one
// thread per core, on which every task of the application runs as a coroutine, and
// beside it a bounded pool for blocking work (child processes, keychain, profiler) so
// that slow calls never hold a runtime worker. Any thread may spawn onto either.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <string>

namespace shell {

using Executor = boost::asio::any_io_executor;

template <class T = void>
using Task = boost::asio::awaitable<T>;

class Runtime {
public:
    explicit Runtime(std::size_t threads = 0);  // 0: one per core
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Executor executor();
    // The pool for blocking work; reach it from a task through run_blocking (blocking.hpp).
    Executor blocking_executor();
    std::size_t thread_count() const { return m_threads; }
    std::size_t blocking_thread_count() const { return m_blocking_threads; }

    // Stops accepting work and waits for the threads: first the runtime, then the blocking
    // pool (whose running calls finish; their continuations are dropped). Pending tasks are
    // dropped.
    void stop();

private:
    std::size_t m_threads;
    std::size_t m_blocking_threads;
    boost::asio::thread_pool m_pool;
    // Declared after m_pool: destroyed first, while the executor its queued
    // continuations name still exists.
    boost::asio::thread_pool m_blocking;
};

// Starts a detached task. Nobody awaits it; an exception that escapes it is
// logged (target "shell") with `what`, never silently swallowed.
void spawn(Executor ex, Task<void> task, std::string what);

}  // namespace shell

// The shell's multi-threaded asynchronous runtime: a Boost.Asio thread pool, one
// thread per core, on which every task of the application runs as a coroutine, and
// beside it a bounded pool for blocking work (child processes, keychain, profiler) so
// that slow calls never hold a runtime worker. Any thread may spawn onto either, also
// while and after the runtime closes: work handed to a closed runtime is dropped.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <shared_mutex>
#include <string>

namespace shell {

using Executor = boost::asio::any_io_executor;

template <class T = void>
using Task = boost::asio::awaitable<T>;

class Runtime {
public:
    explicit Runtime(std::size_t threads = 0);  // 0: one per core
    ~Runtime();  // close()
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Executors stay usable as long as the Runtime object exists: after close() what
    // they are handed is dropped (destroyed unrun), never queued to a dead pool.
    Executor executor();
    // The pool for blocking work; reach it from a task through run_blocking (blocking.hpp).
    Executor blocking_executor();
    // True on a thread of the runtime (not of the blocking pool).
    bool running_in_this_thread() const;
    std::size_t thread_count() const { return m_threads; }
    std::size_t blocking_thread_count() const { return m_blocking_threads; }

    // Stops running work and waits for the threads: first the runtime, then the blocking
    // pool (whose running calls finish; their continuations stay queued). Work handed
    // over now is queued and never run.
    void stop();
    // stop(), then closes both pools for good: from now on work handed to them is
    // dropped, and what is queued (pending tasks' frames) is destroyed here. Idempotent.
    void close();

    // Shared by the executors: whether they may still queue work (see runtime.cpp).
    struct Gate {
        std::shared_mutex mutex;
        bool open = true;  // guarded by mutex
    };

private:
    // A thread pool whose queued work can be destroyed without destroying the pool, so
    // that executors naming it stay valid.
    struct Pool : boost::asio::thread_pool {
        using thread_pool::thread_pool;
        void drop_pending() { shutdown(); }
    };

    std::size_t m_threads;
    std::size_t m_blocking_threads;
    Gate m_gate;
    Pool m_pool;
    // Declared after m_pool: destroyed first, while the executor its queued
    // continuations name still exists.
    Pool m_blocking;
    bool m_closed = false;
};

// Starts a detached task. Nobody awaits it; an exception that escapes it is
// logged (target "shell") with `what`, never silently swallowed.
void spawn(Executor ex, Task<void> task, std::string what);

}  // namespace shell

#include "shell/runtime.hpp"

#include "shell/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <exception>
#include <thread>

namespace shell {

namespace {
std::size_t default_threads(std::size_t requested) {
    if (requested != 0) return requested;
    const auto n = std::thread::hardware_concurrency();
    return n == 0 ? 4 : n;
}

// Enough threads that a burst of slow child processes queues rather than starving, yet
// bounded so a page firing thousands of calls cannot create thousands of threads.
std::size_t blocking_threads(std::size_t runtime_threads) {
    return std::max<std::size_t>(8, runtime_threads);
}
}  // namespace

Runtime::Runtime(std::size_t threads)
    : m_threads(default_threads(threads)),
      m_blocking_threads(blocking_threads(m_threads)),
      m_pool(m_threads),
      m_blocking(m_blocking_threads) {}

Runtime::~Runtime() { stop(); }

Executor Runtime::executor() { return m_pool.get_executor(); }

Executor Runtime::blocking_executor() { return m_blocking.get_executor(); }

void Runtime::stop() {
    m_pool.stop();
    m_pool.join();
    m_blocking.stop();
    m_blocking.join();
}

void spawn(Executor ex, Task<void> task, std::string what) {
    boost::asio::co_spawn(std::move(ex), std::move(task), [what = std::move(what)](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& err) {
            log::error("shell", "task {} failed: {}", what, err.what());
        } catch (...) {
            log::error("shell", "task {} failed with an unknown exception", what);
        }
    });
}

}  // namespace shell

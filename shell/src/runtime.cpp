#include "shell/runtime.hpp"

#include "shell/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <thread>

namespace shell {

namespace {
std::size_t default_threads(std::size_t requested) {
    if (requested != 0) return requested;
    const auto n = std::thread::hardware_concurrency();
    return n == 0 ? 4 : n;
}
}  // namespace

Runtime::Runtime(std::size_t threads) : m_threads(default_threads(threads)), m_pool(m_threads) {}

Runtime::~Runtime() { stop(); }

Executor Runtime::executor() { return m_pool.get_executor(); }

void Runtime::stop() {
    m_pool.stop();
    m_pool.join();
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

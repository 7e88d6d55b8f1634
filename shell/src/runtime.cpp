#include "shell/runtime.hpp"

#include "shell/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>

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

// A pool executor behind the runtime's gate. Threads of the pool itself never see the
// gate closed (it closes only after they are joined), so they skip it; any other
// thread (the main loop, GStreamer or libcurl callbacks, the other pool) queues under
// the gate's shared lock, and once the gate is closed its work is dropped, not queued.
template <class Inner>
class GatedExecutor {
public:
    GatedExecutor(Inner inner, Runtime::Gate* gate) noexcept : m_inner(std::move(inner)), m_gate(gate) {}

    template <class P>
        requires requires(const Inner& e, const P& p) { boost::asio::require(e, p); }
    auto require(const P& p) const {
        using R = std::decay_t<decltype(boost::asio::require(m_inner, p))>;
        return GatedExecutor<R>(boost::asio::require(m_inner, p), m_gate);
    }

    template <class P>
        requires requires(const Inner& e, const P& p) { boost::asio::prefer(e, p); }
    auto prefer(const P& p) const {
        using R = std::decay_t<decltype(boost::asio::prefer(m_inner, p))>;
        return GatedExecutor<R>(boost::asio::prefer(m_inner, p), m_gate);
    }

    template <class P>
        requires requires(const Inner& e, const P& p) { boost::asio::query(e, p); }
    decltype(auto) query(const P& p) const noexcept {
        return boost::asio::query(m_inner, p);
    }

    template <class F>
    void execute(F&& f) const {
        if (m_inner.running_in_this_thread()) return m_inner.execute(std::forward<F>(f));
        std::shared_lock lock(m_gate->mutex);
        // Closed: return without running `f`; the caller destroys it after the lock is
        // released (its destructor may hand work over again).
        if (!m_gate->open) return;
        m_inner.execute(std::forward<F>(f));
    }

    friend bool operator==(const GatedExecutor& a, const GatedExecutor& b) noexcept {
        return a.m_gate == b.m_gate && a.m_inner == b.m_inner;
    }
    friend bool operator!=(const GatedExecutor& a, const GatedExecutor& b) noexcept { return !(a == b); }

private:
    template <class>
    friend class GatedExecutor;

    Inner m_inner;
    Runtime::Gate* m_gate;
};
}  // namespace

Runtime::Runtime(std::size_t threads)
    : m_threads(default_threads(threads)),
      m_blocking_threads(blocking_threads(m_threads)),
      m_pool(m_threads),
      m_blocking(m_blocking_threads) {}

Runtime::~Runtime() { close(); }

Executor Runtime::executor() { return GatedExecutor(m_pool.get_executor(), &m_gate); }

Executor Runtime::blocking_executor() { return GatedExecutor(m_blocking.get_executor(), &m_gate); }

bool Runtime::running_in_this_thread() const {
    return const_cast<Pool&>(m_pool).get_executor().running_in_this_thread();
}

void Runtime::stop() {
    m_pool.stop();
    m_pool.join();
    m_blocking.stop();
    m_blocking.join();
}

void Runtime::close() {
    if (m_closed) return;
    m_closed = true;
    stop();
    {
        std::unique_lock lock(m_gate.mutex);
        m_gate.open = false;
    }
    // Without the lock: destroying a pending task may hand work over again (a resolver
    // answering, a channel ending), which the closed gate now drops.
    m_pool.drop_pending();
    m_blocking.drop_pending();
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

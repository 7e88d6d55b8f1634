// Parking for the async toolkit: a `waiter` holds the completion handler of one
// suspended task until a queue or a mutex wakes it; waking always posts the task
// to its own executor. Any thread. Internal to shell/async.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace shell::async::detail {

class waiter;

// The waiters parked by tasks of one execution context. When the context shuts
// down (the runtime is destroyed), it takes every parked handler away and destroys
// it, so the tasks' frames are torn down with the context instead of leaking or
// being resumed later on a dead executor.
class park_registry {
public:
    void shutdown();

private:
    friend class waiter;
    friend class wake_ticket;

    void link(waiter* w);    // m held
    void unlink(waiter* w);  // m held
    void leave();            // a claimed handler has been posted

    std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_closed = false;
    std::size_t m_in_flight = 0;  // claimed but not yet posted
    waiter* m_head = nullptr;
};

// One per execution context; Asio shuts it down before the context's scheduler.
class parking_service : public boost::asio::execution_context::service {
public:
    using key_type = parking_service;
    static inline boost::asio::execution_context::id id;

    explicit parking_service(boost::asio::execution_context& ctx)
        : service(ctx), m_registry(std::make_shared<park_registry>()) {}

    std::shared_ptr<park_registry> registry() const { return m_registry; }

private:
    void shutdown() override { m_registry->shutdown(); }

    std::shared_ptr<park_registry> m_registry;
};

// A claimed task: resumed (posted to its executor) when the ticket is posted or
// destroyed. Owners collect tickets under their lock and post them after it.
class wake_ticket {
public:
    wake_ticket() = default;
    wake_ticket(std::move_only_function<void()> resume, std::shared_ptr<park_registry> reg)
        : m_resume(std::move(resume)), m_registry(std::move(reg)) {}
    wake_ticket(wake_ticket&& other) noexcept
        : m_resume(std::exchange(other.m_resume, nullptr)), m_registry(std::move(other.m_registry)) {}
    wake_ticket& operator=(wake_ticket&& other) noexcept {
        post();
        m_resume = std::exchange(other.m_resume, nullptr);
        m_registry = std::move(other.m_registry);
        return *this;
    }
    ~wake_ticket() { post(); }

    explicit operator bool() const { return static_cast<bool>(m_resume); }

    void post() {
        if (auto resume = std::exchange(m_resume, nullptr)) resume();
        if (auto reg = std::move(m_registry)) reg->leave();
    }

private:
    std::move_only_function<void()> m_resume;
    std::shared_ptr<park_registry> m_registry;
};

// One suspended task. Shared (shared_ptr) by the task and the structures it waits
// in; a select parks the same waiter in two queues, and only the first claim wins.
class waiter {
public:
    waiter() = default;
    waiter(const waiter&) = delete;
    waiter& operator=(const waiter&) = delete;
    ~waiter() { disarm(); }

    // Takes the completion handler of the suspended task. False when the handler's
    // execution context is already shutting down; the handler is then dropped.
    // Call once, before the waiter is visible to any other thread.
    template <class Handler>
    bool arm(Handler&& handler) {
        auto ex = boost::asio::get_associated_executor(handler);
        boost::asio::execution_context& ctx = boost::asio::query(ex, boost::asio::execution::context);
        m_registry = boost::asio::use_service<parking_service>(ctx).registry();
        // Declared before the lock so that a refused handler is destroyed after it.
        std::move_only_function<void()> resume = [h = std::forward<Handler>(handler)]() mutable {
            boost::asio::post(std::move(h));
        };
        std::lock_guard lock(m_registry->m_mutex);
        if (m_registry->m_closed) return false;
        m_resume = std::move(resume);
        m_armed = true;
        m_registry->link(this);
        return true;
    }

    // Takes the task for resumption. Empty when it was already claimed (by the other
    // queue of a select) or its context has shut down: the task will never run again.
    wake_ticket claim() {
        if (!m_registry) return {};
        std::lock_guard lock(m_registry->m_mutex);
        if (!m_armed) return {};
        m_registry->unlink(this);
        m_armed = false;
        ++m_registry->m_in_flight;
        return wake_ticket(std::exchange(m_resume, nullptr), m_registry);
    }

    // False once claimed or dropped: the task is, or will be, resumed or torn down.
    bool armed() const {
        if (!m_registry) return false;
        std::lock_guard lock(m_registry->m_mutex);
        return m_armed;
    }

private:
    friend class park_registry;

    void disarm() {
        if (!m_registry) return;
        std::move_only_function<void()> dropped;  // destroyed after the lock
        std::lock_guard lock(m_registry->m_mutex);
        if (!m_armed) return;
        m_registry->unlink(this);
        m_armed = false;
        dropped = std::exchange(m_resume, nullptr);
    }

    std::shared_ptr<park_registry> m_registry;  // set by arm, before publication
    // Guarded by m_registry->m_mutex:
    waiter* m_prev = nullptr;
    waiter* m_next = nullptr;
    bool m_armed = false;
    std::move_only_function<void()> m_resume;
};

inline void park_registry::link(waiter* w) {
    w->m_prev = nullptr;
    w->m_next = m_head;
    if (m_head) m_head->m_prev = w;
    m_head = w;
}

inline void park_registry::unlink(waiter* w) {
    if (w->m_prev) w->m_prev->m_next = w->m_next;
    else m_head = w->m_next;
    if (w->m_next) w->m_next->m_prev = w->m_prev;
    w->m_prev = w->m_next = nullptr;
}

inline void park_registry::leave() {
    std::lock_guard lock(m_mutex);
    if (--m_in_flight == 0 && m_closed) m_idle.notify_all();
}

inline void park_registry::shutdown() {
    std::vector<std::move_only_function<void()>> dropped;
    {
        std::unique_lock lock(m_mutex);
        m_closed = true;
        while (waiter* w = m_head) {
            unlink(w);
            w->m_armed = false;
            dropped.push_back(std::exchange(w->m_resume, nullptr));
        }
        // A waker that claimed a task just before the close is still posting it;
        // the scheduler must not be shut down under it.
        m_idle.wait(lock, [this] { return m_in_flight == 0; });
    }
    // Destroying a handler tears its task down through the context's scheduler,
    // which may run owners' code (queue ends, guards): never under our lock.
    dropped.clear();
}

// Work an owner collected under its own lock: resumptions and objects whose
// destruction may run arbitrary code. Declare it before the lock guard.
struct after_unlock {
    wake_ticket first;
    std::vector<wake_ticket> more;
    std::vector<std::shared_ptr<void>> garbage;

    void wake(wake_ticket t) {
        if (!t) return;
        if (!first) first = std::move(t);
        else more.push_back(std::move(t));
    }
    ~after_unlock() {
        first.post();
        for (auto& t : more) t.post();
    }
};

}  // namespace shell::async::detail

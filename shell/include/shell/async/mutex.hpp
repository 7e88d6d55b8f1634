// Asynchronous FIFO mutex: `co_await m.lock()` suspends the task (not its thread)
// until the lock is handed to it, strictly in the order the tasks asked. The guard
// unlocks on destruction and, for Mutex<T>, gives access to the T. Any thread.
#pragma once

#include "shell/async/waiter.hpp"
#include "shell/runtime.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace shell::async {

// The mutex must outlive every guard and every task waiting for it.
template <class T = void>
class Mutex {
    using value_type = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept : m_mutex(std::exchange(other.m_mutex, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                m_mutex = std::exchange(other.m_mutex, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }

        template <class U = T>
            requires(!std::is_void_v<U>)
        U& operator*() const {
            return m_mutex->m_value;
        }
        template <class U = T>
            requires(!std::is_void_v<U>)
        U* operator->() const {
            return &m_mutex->m_value;
        }

    private:
        friend class Mutex;
        explicit Guard(Mutex* m) : m_mutex(m) {}
        void release() {
            if (Mutex* m = std::exchange(m_mutex, nullptr)) m->unlock();
        }
        Mutex* m_mutex;
    };

    template <class... Args>
        requires std::is_constructible_v<value_type, Args...>
    explicit Mutex(Args&&... args) : m_value(std::forward<Args>(args)...) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    Task<Guard> lock() {
        if (try_acquire()) co_return Guard(this);
        auto node = std::make_shared<lock_waiter>();
        handoff_keeper keeper{this, node};
        auto park = [this, node](auto handler) { park_locker(node, std::move(handler)); };
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
            park, boost::asio::use_awaitable);
        keeper.taken = true;
        co_return Guard(this);
    }

    // Takes the lock only if it is free and nobody waits for it.
    std::optional<Guard> try_lock() {
        if (try_acquire()) return Guard(this);
        return std::nullopt;
    }

    // Tasks waiting for the lock now (diagnostics and tests).
    std::size_t waiting() const {
        std::lock_guard lock(m_mutex);
        return m_waiters.size();
    }

private:
    struct lock_waiter : detail::waiter {
        bool granted = false;  // under m_mutex: the lock was handed to this task
    };

    // A task that was handed the lock but is torn down before it resumes (its
    // runtime stopped) passes the lock on instead of keeping it forever.
    struct handoff_keeper {
        Mutex* mutex;
        std::shared_ptr<lock_waiter> node;
        bool taken = false;
        ~handoff_keeper() {
            if (taken) return;
            bool granted = false;
            {
                std::lock_guard lock(mutex->m_mutex);
                granted = node->granted;
            }
            if (granted) mutex->unlock();
        }
    };

    bool try_acquire() {
        std::lock_guard lock(m_mutex);
        if (m_locked) return false;  // while tasks wait it stays locked: no barging
        m_locked = true;
        return true;
    }

    template <class Handler>
    void park_locker(std::shared_ptr<lock_waiter> node, Handler handler) {
        if (!node->arm(std::move(handler))) return;  // the runtime is shutting down
        detail::after_unlock d;
        std::lock_guard lock(m_mutex);
        if (!m_locked) {  // released since the first look
            if (detail::wake_ticket t = node->claim()) {
                m_locked = true;
                node->granted = true;
                d.wake(std::move(t));
            }
            return;
        }
        m_waiters.push_back(std::move(node));
    }

    // Hands the lock to the first waiting task that is still alive, or frees it.
    void unlock() {
        detail::after_unlock d;
        std::lock_guard lock(m_mutex);
        while (!m_waiters.empty()) {
            std::shared_ptr<lock_waiter> w = std::move(m_waiters.front());
            m_waiters.pop_front();
            if (detail::wake_ticket t = w->claim()) {
                w->granted = true;
                d.wake(std::move(t));
                return;
            }
        }
        m_locked = false;
    }

    mutable std::mutex m_mutex;
    bool m_locked = false;
    std::deque<std::shared_ptr<lock_waiter>> m_waiters;  // FIFO
    [[no_unique_address]] value_type m_value;
};

}  // namespace shell::async

// Bounded multi-producer single-consumer queue for tasks: `channel(capacity)` gives a
// copyable Sender and the one move-only Receiver. A full queue suspends the sending
// task and an empty one the reading task, never a thread. Any thread.
#pragma once

#include "shell/async/waiter.hpp"
#include "shell/runtime.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace shell::async {

enum class TrySendErrorKind { full, closed };

// `send` failed because the receiver is gone; the value comes back.
template <class T>
struct SendError {
    T value;
    static constexpr std::string_view message() { return "channel closed"; }
};

// `try_send` failed; the value comes back.
template <class T>
struct TrySendError {
    TrySendErrorKind kind;
    T value;
    constexpr std::string_view message() const {
        return kind == TrySendErrorKind::full ? "no available capacity" : "channel closed";
    }
};

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct send_waiter : waiter {
    std::optional<T> value;
    bool delivered = false;  // written under the queue lock before the task is woken
};

enum class poll_result { item, empty, closed };

// Invariant: a sender waits only while the buffer is full, so a buffer with room
// has no waiting senders (dead ones are skipped when they reach the front).
template <class T>
class channel_state {
public:
    explicit channel_state(std::size_t capacity) : capacity(capacity) {}

    // Lock held. Moves `value` in only on success.
    std::optional<TrySendErrorKind> push(T& value, after_unlock& d) {
        if (!receiver_alive) return TrySendErrorKind::closed;
        if (buf.size() >= capacity) return TrySendErrorKind::full;
        buf.push_back(std::move(value));
        wake_reader(d);
        return std::nullopt;
    }

    // Lock held. Takes the front item and lets the first live waiting sender in.
    std::optional<T> pop(after_unlock& d) {
        if (buf.empty()) return std::nullopt;
        std::optional<T> item(std::move(buf.front()));
        buf.pop_front();
        while (!blocked.empty()) {
            std::shared_ptr<send_waiter<T>> w = std::move(blocked.front());
            blocked.pop_front();
            if (wake_ticket t = w->claim()) {
                buf.push_back(std::move(*w->value));
                w->delivered = true;
                d.wake(std::move(t));
                break;
            }
            d.garbage.push_back(std::move(w));  // its task is gone; drop its value after the lock
        }
        return item;
    }

    poll_result poll(std::optional<T>& out) {
        after_unlock d;
        std::lock_guard lock(m);
        out = pop(d);
        if (out) return poll_result::item;
        return senders.load(std::memory_order_acquire) == 0 ? poll_result::closed : poll_result::empty;
    }

    // Parks the reader's waiter unless there is something to read (or the waiter was
    // already woken through another queue). True when the waiter needs no parking here.
    bool park_reader(const std::shared_ptr<waiter>& w) {
        after_unlock d;
        std::lock_guard lock(m);
        // A select whose task was already woken elsewhere (and may be parked again
        // with a new waiter) must not put its old waiter back in this slot.
        if (!w->armed()) return true;
        if (!buf.empty() || senders.load(std::memory_order_acquire) == 0) {
            d.wake(w->claim());
            return true;
        }
        reader = w;
        return false;
    }

    void unpark_reader(const std::shared_ptr<waiter>& w) {
        std::shared_ptr<waiter> old;  // released after the lock
        std::lock_guard lock(m);
        if (reader == w) old = std::move(reader);
    }

    void wake_reader(after_unlock& d) {
        if (!reader) return;
        d.wake(reader->claim());
        reader.reset();  // a plain waiter: safe to release under the lock
    }

    // Lock held. The receiver is gone: waiting senders fail with their values.
    void close_reader(after_unlock& d, std::deque<T>& dropped) {
        receiver_alive = false;
        dropped.swap(buf);
        for (auto& w : blocked) {
            d.wake(w->claim());
            d.garbage.push_back(std::move(w));
        }
        blocked.clear();
        reader.reset();
    }

    void drop_sender() {
        after_unlock d;
        std::lock_guard lock(m);
        if (senders.fetch_sub(1, std::memory_order_acq_rel) == 1) wake_reader(d);
    }

    std::mutex m;
    std::deque<T> buf;
    const std::size_t capacity;
    // Copies add without the lock (a live copy keeps it above zero); the decrement
    // that reaches zero happens under the lock, where the reader looks at it.
    std::atomic<std::size_t> senders{1};
    bool receiver_alive = true;
    std::shared_ptr<waiter> reader;
    std::deque<std::shared_ptr<send_waiter<T>>> blocked;  // FIFO
};

struct receiver_access {
    template <class T>
    static const std::shared_ptr<channel_state<T>>& state(Receiver<T>& r) {
        return r.m_state;
    }
};

}  // namespace detail

// The waits below do not take Asio cancellation: a waiting task leaves only with
// its outcome, or is torn down with its runtime.
template <class T>
class Sender {
public:
    Sender() = default;  // sends fail as if the receiver were gone
    Sender(const Sender& other) : m_state(other.m_state) {
        if (m_state) m_state->senders.fetch_add(1, std::memory_order_relaxed);
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(m_state, other.m_state);
        return *this;
    }
    ~Sender() { release(); }

    // Waits while the queue is full. Fails at once, with the value, when the receiver
    // is gone, also while already waiting.
    Task<std::expected<void, SendError<T>>> send(T value) const {
        detail::channel_state<T>* st = m_state.get();
        std::optional<TrySendErrorKind> failure = TrySendErrorKind::closed;
        if (st) {
            detail::after_unlock d;
            std::lock_guard lock(st->m);
            failure = st->push(value, d);
        }
        if (!failure) co_return std::expected<void, SendError<T>>{};
        if (*failure == TrySendErrorKind::closed) {
            SendError<T> err{std::move(value)};
            co_return std::unexpected(std::move(err));
        }

        auto node = std::make_shared<detail::send_waiter<T>>();
        node->value.emplace(std::move(value));
        auto park = [st, node](auto handler) { park_sender(st, node, std::move(handler)); };
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
            park, boost::asio::use_awaitable);

        if (node->delivered) co_return std::expected<void, SendError<T>>{};
        SendError<T> err{std::move(*node->value)};
        co_return std::unexpected(std::move(err));
    }

    // Never waits: fails with kind full ("no available capacity") or closed
    // ("channel closed"), giving the value back.
    std::expected<void, TrySendError<T>> try_send(T value) const {
        std::optional<TrySendErrorKind> failure = TrySendErrorKind::closed;
        if (m_state) {
            detail::after_unlock d;
            std::lock_guard lock(m_state->m);
            failure = m_state->push(value, d);
        }
        if (!failure) return {};
        return std::unexpected(TrySendError<T>{*failure, std::move(value)});
    }

    // True once the receiver is gone.
    bool is_closed() const {
        if (!m_state) return true;
        std::lock_guard lock(m_state->m);
        return !m_state->receiver_alive;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity);

    explicit Sender(std::shared_ptr<detail::channel_state<T>> state) : m_state(std::move(state)) {}

    // Runs once the sending task has suspended.
    template <class Handler>
    static void park_sender(detail::channel_state<T>* st, std::shared_ptr<detail::send_waiter<T>> node,
                            Handler handler) {
        if (!node->arm(std::move(handler))) return;  // the runtime is shutting down
        detail::after_unlock d;
        std::lock_guard lock(st->m);
        if (!st->receiver_alive) {
            d.wake(node->claim());
        } else if (st->buf.size() < st->capacity) {  // room appeared since the first look
            if (detail::wake_ticket t = node->claim()) {
                st->buf.push_back(std::move(*node->value));
                node->delivered = true;
                d.wake(std::move(t));
                st->wake_reader(d);
            }
        } else {
            st->blocked.push_back(std::move(node));
        }
    }

    void release() {
        if (auto st = std::move(m_state)) st->drop_sender();
    }

    std::shared_ptr<detail::channel_state<T>> m_state;
};

template <class T>
class Receiver {
public:
    Receiver() = default;  // closed
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    // Waiting senders fail with their values; queued items are dropped.
    ~Receiver() { release(); }

    // Waits while the queue is empty; nullopt once every sender is gone and the
    // queue is drained. One task reads at a time.
    Task<std::optional<T>> recv() {
        detail::channel_state<T>* st = m_state.get();
        for (;;) {
            std::optional<T> item;
            if (!st || st->poll(item) != detail::poll_result::empty) co_return std::move(item);
            auto node = std::make_shared<detail::waiter>();
            auto park = [st, node](auto handler) { park_reader(st, node, std::move(handler)); };
            co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
                park, boost::asio::use_awaitable);
        }
    }

    // nullopt when the queue is empty or closed.
    std::optional<T> try_recv() {
        std::optional<T> item;
        if (m_state) m_state->poll(item);
        return item;
    }

    // Items queued now, and senders waiting for room (diagnostics and tests).
    std::size_t size() const {
        if (!m_state) return 0;
        std::lock_guard lock(m_state->m);
        return m_state->buf.size();
    }
    std::size_t waiting_senders() const {
        if (!m_state) return 0;
        std::lock_guard lock(m_state->m);
        return m_state->blocked.size();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity);
    friend struct detail::receiver_access;

    explicit Receiver(std::shared_ptr<detail::channel_state<T>> state) : m_state(std::move(state)) {}

    template <class Handler>
    static void park_reader(detail::channel_state<T>* st, std::shared_ptr<detail::waiter> node,
                            Handler handler) {
        if (!node->arm(std::move(handler))) return;
        st->park_reader(node);
    }

    void release() {
        auto st = std::move(m_state);
        if (!st) return;
        std::deque<T> dropped;  // destroyed after the lock: items may own anything
        detail::after_unlock d;
        std::lock_guard lock(st->m);
        st->close_reader(d, dropped);
    }

    std::shared_ptr<detail::channel_state<T>> m_state;
};

// A new queue holding at most `capacity` (at least 1) items.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
    if (capacity == 0) throw std::invalid_argument("channel capacity must be at least 1");
    auto state = std::make_shared<detail::channel_state<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace shell::async

// Waiting on two receivers: `select(a, b)` completes with the first that has an item
// or is closed, looking first at a randomly chosen one each time and taking an item
// from one only. Any thread; one task reads a receiver at a time.
#pragma once

#include "shell/async/queue.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <variant>

namespace shell::async {

// Index 0: from the first receiver, index 1: from the second. nullopt: that
// receiver is closed (every sender gone and nothing left in it).
template <class A, class B>
using Either = std::variant<std::optional<A>, std::optional<B>>;

namespace detail {

inline bool coin_flip() {
    thread_local std::mt19937 rng{std::random_device{}()};
    return (rng() & 0x80000000u) != 0;
}

// True when `st` has an item or is closed; the outcome goes into `out`.
template <std::size_t I, class A, class B, class T>
bool check_one(channel_state<T>* st, Either<A, B>& out) {
    std::optional<T> item;
    if (st && st->poll(item) == poll_result::empty) return false;
    out.template emplace<I>(std::move(item));
    return true;
}

template <class A, class B>
bool check_both(channel_state<A>* a, channel_state<B>* b, bool a_first, Either<A, B>& out) {
    if (a_first) return check_one<0>(a, out) || check_one<1>(b, out);
    return check_one<1>(b, out) || check_one<0>(a, out);
}

// Runs once the selecting task has suspended; the same waiter goes into both
// receivers and the first queue to claim it wakes the task. Owns both states: once
// parked in `a`, the task may resume and drop its receivers before `b` is reached.
template <class A, class B, class Handler>
void park_select(std::shared_ptr<channel_state<A>> a, std::shared_ptr<channel_state<B>> b,
                 std::shared_ptr<waiter> node, Handler handler) {
    if (!node->arm(std::move(handler))) return;
    if (a->park_reader(node)) return;
    b->park_reader(node);
}

}  // namespace detail

// Both receivers must be distinct and read by no other task meanwhile. An empty
// (moved-from) receiver counts as closed.
template <class A, class B>
Task<Either<A, B>> select(Receiver<A>& first, Receiver<B>& second) {
    std::shared_ptr<detail::channel_state<A>> a = detail::receiver_access::state(first);
    std::shared_ptr<detail::channel_state<B>> b = detail::receiver_access::state(second);
    for (;;) {
        const bool a_first = detail::coin_flip();
        Either<A, B> ready;
        if (detail::check_both(a.get(), b.get(), a_first, ready)) co_return std::move(ready);
        auto node = std::make_shared<detail::waiter>();
        auto park = [a, b, node](auto handler) { detail::park_select(a, b, node, std::move(handler)); };
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
            park, boost::asio::use_awaitable);
        a->unpark_reader(node);
        b->unpark_reader(node);
    }
}

}  // namespace shell::async

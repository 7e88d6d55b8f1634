#include "shell/async/mutex.hpp"
#include "shell/async/queue.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using shell::Runtime;
using shell::Task;
using shell::async::Mutex;
using namespace async_test;

Task<void> append_under_lock(Mutex<std::vector<int>>& m, int id, std::atomic<int>* done) {
    {
        auto g = co_await m.lock();
        g->push_back(id);
        co_await yield();  // hold the lock across a suspension
    }
    ++*done;  // only once the lock is released
}

// The lock is handed over strictly in the order the tasks asked for it.
TEST(Mutex, HandsOverInRequestOrder) {
    Runtime rt(4);
    Mutex<std::vector<int>> m;
    constexpr int tasks = 2000;
    std::atomic<int> done{0};
    auto held = m.try_lock();
    ASSERT_TRUE(held);
    for (int i = 0; i < tasks; ++i) {
        shell::spawn(rt.executor(), append_under_lock(m, i, &done), "locker");
        ASSERT_TRUE(wait_until([&] { return m.waiting() == static_cast<std::size_t>(i + 1); }));
    }
    held.reset();
    ASSERT_TRUE(wait_until([&] { return done.load() == tasks; }));
    auto g = m.try_lock();
    ASSERT_TRUE(g);
    ASSERT_EQ((*g)->size(), static_cast<std::size_t>(tasks));
    for (int i = 0; i < tasks; ++i) ASSERT_EQ((**g)[i], i);
}

struct Shared {
    Mutex<> m;
    int inside = 0;        // touched only under the lock: TSan flags any overlap
    long counter = 0;
    std::atomic<int> max_inside{0};
    std::atomic<int> done{0};
};

Task<void> contend(Shared& s, int rounds) {
    for (int r = 0; r < rounds; ++r) {
        auto g = co_await s.m.lock();
        const int now = ++s.inside;
        int seen = s.max_inside.load();
        while (now > seen && !s.max_inside.compare_exchange_weak(seen, now)) {
        }
        const long before = s.counter;
        co_await yield();  // other threads run meanwhile; none may get in
        s.counter = before + 1;
        --s.inside;
    }
    ++s.done;
}

// 2000 tasks on every core: one holder at a time, no update lost, no deadlock.
TEST(Mutex, MutualExclusionUnderContention) {
    Runtime rt(8);
    Shared s;
    constexpr int tasks = 2000;
    constexpr int rounds = 5;
    for (int i = 0; i < tasks; ++i) shell::spawn(rt.executor(), contend(s, rounds), "contend");
    ASSERT_TRUE(wait_until([&] { return s.done.load() == tasks; }));
    EXPECT_EQ(s.max_inside.load(), 1);
    auto g = s.m.try_lock();
    ASSERT_TRUE(g);
    EXPECT_EQ(s.counter, static_cast<long>(tasks) * rounds);
}

Task<void> hold_until_told(Mutex<int>& m, shell::async::Receiver<int>& go, std::atomic<bool>* owned) {
    auto g = co_await m.lock();
    *owned = true;
    ++*g;
    (void)co_await go.recv();
}

// On one thread: a task waiting for the lock is suspended, so the holder and the
// task that releases it still run. The released lock goes to the waiter, never
// to a newcomer.
TEST(Mutex, WaitingSuspendsTaskNotThreadAndNoBarging) {
    Runtime rt(1);
    Mutex<int> m(41);
    auto [tx, rx] = shell::async::channel<int>(1);
    std::atomic<bool> owned{false};

    auto held = m.try_lock();
    ASSERT_TRUE(held);
    auto waiter = boost::asio::co_spawn(rt.executor(), hold_until_told(m, rx, &owned), boost::asio::use_future);
    ASSERT_TRUE(wait_until([&] { return m.waiting() == 1; }));
    EXPECT_FALSE(m.try_lock());
    held.reset();  // hands over to the waiting task
    EXPECT_FALSE(m.try_lock());
    ASSERT_TRUE(wait_until([&] { return owned.load(); }));
    EXPECT_FALSE(m.try_lock());

    ASSERT_TRUE(tx.try_send(1));
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto g = m.try_lock();
    ASSERT_TRUE(g);
    EXPECT_EQ(**g, 42);
}

struct Point {
    int x = 0;
    std::string name;
};

// Guards give access to the value, move without unlocking twice, and unlock on
// destruction.
TEST(Mutex, GuardAccessAndMove) {
    Mutex<Point> m(Point{1, "a"});
    {
        auto g = m.try_lock();
        ASSERT_TRUE(g);
        (*g)->x = 2;
        (**g).name += "b";
        auto moved = std::move(*g);
        g.reset();  // the moved-from guard unlocks nothing
        EXPECT_FALSE(m.try_lock());
        EXPECT_EQ(moved->x, 2);
        EXPECT_EQ(moved->name, "ab");
    }
    auto again = m.try_lock();
    ASSERT_TRUE(again);
    auto other = m.try_lock();
    EXPECT_FALSE(other);
}

}  // namespace

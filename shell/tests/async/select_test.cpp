#include "shell/async/select.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using shell::Runtime;
using shell::Task;
using shell::async::channel;
using shell::async::Either;
using shell::async::Receiver;
using shell::async::select;
using shell::async::Sender;
using namespace async_test;

constexpr int senders_per_side = 4;
constexpr int per_sender = 4000;

Task<void> feed_ints(Sender<int> tx, int sender) {
    for (int i = 0; i < per_sender; ++i) (void)co_await tx.send(sender * per_sender + i);
}

Task<void> feed_strings(Sender<std::string> tx, int sender) {
    for (int i = 0; i < per_sender; ++i) (void)co_await tx.send(std::to_string(sender) + ":" + std::to_string(i));
}

struct Tally {
    std::vector<int> next_a = std::vector<int>(senders_per_side, 0);
    std::vector<int> next_b = std::vector<int>(senders_per_side, 0);
    int count_a = 0;
    int count_b = 0;
    bool disorder = false;

    void take_a(int v) {
        const int s = v / per_sender;
        disorder |= v % per_sender != next_a[s];
        next_a[s] = v % per_sender + 1;
        ++count_a;
    }
    void take_b(const std::string& v) {
        const auto colon = v.find(':');
        const int s = std::stoi(v.substr(0, colon));
        const int i = std::stoi(v.substr(colon + 1));
        disorder |= i != next_b[s];
        next_b[s] = i + 1;
        ++count_b;
    }
};

// Selects until both sides are closed; once one side is closed only the other is read.
Task<Tally> consume(Receiver<int>& a, Receiver<std::string>& b) {
    Tally t;
    bool a_open = true;
    bool b_open = true;
    while (a_open && b_open) {
        Either<int, std::string> r = co_await select(a, b);
        if (r.index() == 0) {
            if (auto& v = std::get<0>(r)) t.take_a(*v);
            else a_open = false;
        } else {
            if (auto& v = std::get<1>(r)) t.take_b(*v);
            else b_open = false;
        }
    }
    while (a_open) {
        if (auto v = co_await a.recv()) t.take_a(*v);
        else a_open = false;
    }
    while (b_open) {
        if (auto v = co_await b.recv()) t.take_b(*v);
        else b_open = false;
    }
    co_return t;
}

// Under contention from senders on both sides, every item arrives exactly once,
// in its sender's order: select never takes an item it does not deliver.
TEST(Select, NeverLosesOrDuplicatesUnderContention) {
    for (std::size_t threads : {1u, 4u}) {
        Runtime rt(threads);
        auto [txa, rxa] = channel<int>(8);
        auto [txb, rxb] = channel<std::string>(8);
        for (int s = 0; s < senders_per_side; ++s) {
            shell::spawn(rt.executor(), feed_ints(txa, s), "feed a");
            shell::spawn(rt.executor(), feed_strings(txb, s), "feed b");
        }
        { auto dropped = std::move(txa); }
        { auto dropped = std::move(txb); }

        const Tally t = run(rt, consume(rxa, rxb));
        EXPECT_FALSE(t.disorder) << threads << " threads";
        EXPECT_EQ(t.count_a, senders_per_side * per_sender);
        EXPECT_EQ(t.count_b, senders_per_side * per_sender);
        for (int s = 0; s < senders_per_side; ++s) {
            EXPECT_EQ(t.next_a[s], per_sender);
            EXPECT_EQ(t.next_b[s], per_sender);
        }
    }
}

Task<std::pair<int, int>> select_n(Receiver<int>& a, Receiver<int>& b, int n) {
    std::pair<int, int> picks{0, 0};
    for (int i = 0; i < n; ++i) {
        auto r = co_await select(a, b);
        if (r.index() == 0) ++picks.first;
        else ++picks.second;
    }
    co_return picks;
}

// With both sides always ready, both get picked (the first check is random), and
// the side not picked keeps its items, in order.
TEST(Select, BothAlwaysReadyPicksBothAndTakesFromOneOnly) {
    Runtime rt(2);
    constexpr int n = 1000;
    auto [txa, rxa] = channel<int>(n);
    auto [txb, rxb] = channel<int>(n);
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(txa.try_send(i));
        ASSERT_TRUE(txb.try_send(i));
    }
    const auto [from_a, from_b] = run(rt, select_n(rxa, rxb, n));
    EXPECT_EQ(from_a + from_b, n);
    // Binomial(1000, 1/2): below 350 is about nine standard deviations away.
    EXPECT_GT(from_a, 350);
    EXPECT_GT(from_b, 350);
    EXPECT_EQ(rxa.size(), static_cast<std::size_t>(n - from_a));
    EXPECT_EQ(rxb.size(), static_cast<std::size_t>(n - from_b));
    EXPECT_EQ(rxa.try_recv(), from_a);
    EXPECT_EQ(rxb.try_recv(), from_b);
}

Task<Either<int, int>> select_once(Receiver<int>& a, Receiver<int>& b) { co_return co_await select(a, b); }

// A select parked on two empty queues wakes for an item on either side, and for
// a side that closes; the other side's items stay where they are.
TEST(Select, WakesForEitherSideAndForClosing) {
    Runtime rt(2);
    auto [done_tx, done_rx] = channel<int>(1);
    auto [work_tx, work_rx] = channel<int>(4);

    for (int round = 0; round < 20; ++round) {
        auto waiting = boost::asio::co_spawn(rt.executor(), select_once(done_rx, work_rx), boost::asio::use_future);
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 3)));
        ASSERT_TRUE(work_tx.try_send(round));
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const auto r = waiting.get();
        ASSERT_EQ(r.index(), 1u);
        EXPECT_EQ(std::get<1>(r), round);
    }

    auto waiting = boost::asio::co_spawn(rt.executor(), select_once(done_rx, work_rx), boost::asio::use_future);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(done_tx.try_send(7));
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto r = waiting.get();
    ASSERT_EQ(r.index(), 0u);
    EXPECT_EQ(std::get<0>(r), 7);

    waiting = boost::asio::co_spawn(rt.executor(), select_once(done_rx, work_rx), boost::asio::use_future);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    { auto dropped = std::move(done_tx); }
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    r = waiting.get();
    ASSERT_EQ(r.index(), 0u);
    EXPECT_FALSE(std::get<0>(r).has_value());

    // A closed side keeps answering "closed"; the other side's item is still there.
    ASSERT_TRUE(work_tx.try_send(99));
    EXPECT_EQ(work_rx.size(), 1u);
    EXPECT_EQ(run(rt, work_rx.recv()), 99);
}

}  // namespace

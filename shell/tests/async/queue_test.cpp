#include "shell/async/queue.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using shell::Runtime;
using shell::Task;
using shell::async::channel;
using shell::async::Receiver;
using shell::async::Sender;
using shell::async::TrySendErrorKind;
using namespace async_test;

struct Item {
    int sender;
    int seq;
};

Task<void> send_sequence(Sender<Item> tx, int sender, int count) {
    for (int i = 0; i < count; ++i) {
        auto sent = co_await tx.send(Item{sender, i});
        if (!sent) throw std::runtime_error("send failed");
    }
}

struct Collected {
    std::vector<int> next;  // next expected seq per sender
    int total = 0;
    bool out_of_order = false;
};

Task<Collected> collect(Receiver<Item>& rx, int senders) {
    Collected c;
    c.next.assign(senders, 0);
    while (auto item = co_await rx.recv()) {
        if (item->seq != c.next[item->sender]) c.out_of_order = true;
        c.next[item->sender] = item->seq + 1;
        ++c.total;
    }
    co_return c;
}

class ManySenders : public ::testing::TestWithParam<std::size_t> {};

// Every item arrives exactly once and each sender's items keep their order; the
// reader learns "closed" only after the last one. One thread: waiting never blocks it.
TEST_P(ManySenders, EveryItemOnceInSenderOrder) {
    Runtime rt(GetParam());
    constexpr int senders = 16;
    constexpr int per_sender = 3000;
    auto [tx, rx] = channel<Item>(100);
    for (int s = 0; s < senders; ++s) shell::spawn(rt.executor(), send_sequence(tx, s, per_sender), "sender");
    { auto dropped = std::move(tx); }

    const Collected c = run(rt, collect(rx, senders));
    EXPECT_FALSE(c.out_of_order);
    EXPECT_EQ(c.total, senders * per_sender);
    for (int s = 0; s < senders; ++s) EXPECT_EQ(c.next[s], per_sender) << "sender " << s;
}

INSTANTIATE_TEST_SUITE_P(Threads, ManySenders, ::testing::Values(1, 4));

Task<void> send_one(Sender<std::string> tx, std::string payload, std::atomic<int>* sent) {
    auto r = co_await tx.send(std::move(payload));
    if (r) ++*sent;
}

Task<std::vector<std::string>> drain(Receiver<std::string>& rx) {
    std::vector<std::string> all;
    while (auto s = co_await rx.recv()) all.push_back(std::move(*s));
    co_return all;
}

// 150 sends at once into a queue of 100 whose reader is stalled: 100 sit in the
// queue, 50 tasks wait; once the reader resumes all 150 arrive.
TEST(Queue, StalledReaderThenResumedGetsEverything) {
    Runtime rt(4);
    auto [tx, rx] = channel<std::string>(100);
    std::atomic<int> sent{0};
    for (int i = 0; i < 150; ++i) shell::spawn(rt.executor(), send_one(tx, "p" + std::to_string(i), &sent), "send");
    { auto dropped = std::move(tx); }

    // A sender counts itself only after its send has resumed it, a moment after its item is queued.
    ASSERT_TRUE(wait_until([&] { return rx.size() == 100 && rx.waiting_senders() == 50 && sent.load() == 100; }));
    EXPECT_EQ(rx.try_recv().has_value(), true);  // makes room for exactly one waiter
    ASSERT_TRUE(wait_until([&] { return sent.load() == 101; }));
    EXPECT_EQ(rx.size(), 100u);
    EXPECT_EQ(rx.waiting_senders(), 49u);

    const auto rest = run(rt, drain(rx));
    EXPECT_EQ(rest.size(), 149u);
    std::set<std::string> distinct(rest.begin(), rest.end());
    EXPECT_EQ(distinct.size(), 149u);
    EXPECT_EQ(sent.load(), 150);
}

Task<bool> send_int(Sender<int> tx, int v) { co_return (co_await tx.send(v)).has_value(); }

Task<std::vector<int>> drain_ints(Receiver<int>& rx) {
    std::vector<int> all;
    while (auto v = co_await rx.recv()) all.push_back(*v);
    co_return all;
}

// Waiting senders get in strictly in the order they started waiting.
TEST(Queue, WaitingSendersAreServedInOrder) {
    Runtime rt(4);
    auto [tx, rx] = channel<int>(3);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.try_send(i));
    std::vector<std::future<bool>> results;
    for (int i = 3; i < 40; ++i) {
        results.push_back(boost::asio::co_spawn(rt.executor(), send_int(tx, i), boost::asio::use_future));
        ASSERT_TRUE(wait_until([&] { return rx.waiting_senders() == static_cast<std::size_t>(i - 2); }));
    }
    { auto dropped = std::move(tx); }
    const auto all = run(rt, drain_ints(rx));
    ASSERT_EQ(all.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(all[i], i);
    for (auto& r : results) EXPECT_TRUE(r.get());
}

// The last sender is gone while others still wait to put items in: the reader gets
// every item, the waiters' too, before it learns that the queue is closed.
TEST(Queue, ClosedOnlyAfterWaitingSendersAreDrained) {
    Runtime rt(4);
    auto [tx, rx] = channel<int>(2);
    std::vector<std::future<bool>> results;
    for (int i = 0; i < 6; ++i)
        results.push_back(boost::asio::co_spawn(rt.executor(), send_int(tx, i), boost::asio::use_future));
    ASSERT_TRUE(wait_until([&] { return rx.size() == 2 && rx.waiting_senders() == 4; }));
    { auto dropped = std::move(tx); }

    auto all = run(rt, drain_ints(rx));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    for (auto& r : results) EXPECT_TRUE(r.get());
    EXPECT_FALSE(run(rt, rx.recv()).has_value());  // stays closed
}

Task<std::optional<int>> recv_int(Receiver<int>& rx) { co_return co_await rx.recv(); }

// A reader already waiting on an empty queue wakes with "closed" when the last
// sender goes, whichever thread drops it.
TEST(Queue, ParkedReaderWakesWhenLastSenderGoes) {
    Runtime rt(2);
    for (int round = 0; round < 50; ++round) {
        auto [tx, rx] = channel<int>(4);
        auto second = tx;
        auto got = boost::asio::co_spawn(rt.executor(), recv_int(rx), boost::asio::use_future);
        if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        { auto dropped = std::move(tx); }
        boost::asio::post(rt.executor(), [s = std::move(second)]() mutable { auto dropped = std::move(s); });
        ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_FALSE(got.get().has_value());
    }
}

struct Returned {
    bool failed = false;
    int value = -1;
};

Task<void> send_owned(Sender<std::unique_ptr<int>> tx, int v, Returned* out, std::atomic<int>* done) {
    auto r = co_await tx.send(std::make_unique<int>(v));
    if (!r) {
        out->failed = true;
        out->value = r.error().value ? *r.error().value : -2;
    }
    ++*done;
}

// The reader goes while senders wait: every waiter fails at once with its own
// value; later sends fail at once too.
TEST(Queue, ReaderDroppedWhileSendersWait) {
    Runtime rt(4);
    auto [tx, rx] = channel<std::unique_ptr<int>>(1);
    ASSERT_TRUE(tx.try_send(std::make_unique<int>(-1)));
    std::vector<Returned> out(10);
    std::atomic<int> done{0};
    for (int i = 0; i < 10; ++i) shell::spawn(rt.executor(), send_owned(tx, i, &out[i], &done), "send");
    ASSERT_TRUE(wait_until([&] { return rx.waiting_senders() == 10; }));

    { auto dropped = std::move(rx); }
    ASSERT_TRUE(wait_until([&] { return done.load() == 10; }));
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(out[i].failed);
        EXPECT_EQ(out[i].value, i);
    }
    EXPECT_TRUE(tx.is_closed());

    Returned late;
    run(rt, send_owned(tx, 42, &late, &done));
    EXPECT_TRUE(late.failed);
    EXPECT_EQ(late.value, 42);
}

// try_send's two failures, with their texts and the value handed back; a dropped
// reader releases what was still queued.
TEST(Queue, TrySendErrors) {
    auto [tx, rx] = channel<std::shared_ptr<int>>(1);
    auto queued = std::make_shared<int>(1);
    ASSERT_TRUE(tx.try_send(queued));

    auto full = tx.try_send(std::make_shared<int>(2));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().kind, TrySendErrorKind::full);
    EXPECT_EQ(full.error().message(), "no available capacity");
    ASSERT_TRUE(full.error().value);
    EXPECT_EQ(*full.error().value, 2);

    { auto dropped = std::move(rx); }
    EXPECT_EQ(queued.use_count(), 1);

    auto closed = tx.try_send(std::make_shared<int>(3));
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind, TrySendErrorKind::closed);
    EXPECT_EQ(closed.error().message(), "channel closed");
    EXPECT_EQ(*closed.error().value, 3);
    EXPECT_EQ(shell::async::SendError<int>{0}.message(), "channel closed");
}

TEST(Queue, ZeroCapacityIsRefused) { EXPECT_THROW(channel<int>(0), std::invalid_argument); }

}  // namespace

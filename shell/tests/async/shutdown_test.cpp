// Tasks parked in queues and mutexes when their runtime goes away: their frames are
// torn down with the runtime, and queues and mutexes that outlive it skip them
// later instead of resuming them on a dead executor.
#include "shell/async/mutex.hpp"
#include "shell/async/queue.hpp"
#include "shell/async/select.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using shell::Runtime;
using shell::Task;
using shell::async::channel;
using shell::async::Mutex;
using shell::async::Receiver;
using shell::async::Sender;
using namespace async_test;

struct Probe {
    std::atomic<int> parked{0};
    std::atomic<int> torn_down{0};
    std::atomic<int> resumed{0};
};

// Lives in a task's frame: counts the frame's destruction.
struct FrameMark {
    Probe* probe;
    ~FrameMark() { ++probe->torn_down; }
};

Task<void> parked_send(Sender<int> tx, Probe* p) {
    FrameMark mark{p};
    ++p->parked;
    (void)co_await tx.send(2);
    ++p->resumed;
}

Task<void> parked_recv(Receiver<int>& rx, Probe* p) {
    FrameMark mark{p};
    ++p->parked;
    (void)co_await rx.recv();
    ++p->resumed;
}

// Holds both ends of its own queue, like a client waiting on its done signal:
// nothing but the runtime's end can release this frame.
Task<void> parked_on_itself(Probe* p) {
    FrameMark mark{p};
    auto [tx, rx] = channel<int>(1);
    ++p->parked;
    (void)co_await rx.recv();
    ++p->resumed;
}

Task<void> parked_select(Receiver<int>& a, Receiver<int>& b, Probe* p) {
    FrameMark mark{p};
    ++p->parked;
    (void)co_await shell::async::select(a, b);
    ++p->resumed;
}

Task<void> parked_lock(Mutex<>& m, Probe* p) {
    FrameMark mark{p};
    ++p->parked;
    auto g = co_await m.lock();
    ++p->resumed;
}

TEST(Shutdown, ParkedTasksAreTornDownWithTheirRuntime) {
    Probe p;
    auto [full_tx, full_rx] = channel<int>(1);
    ASSERT_TRUE(full_tx.try_send(1));
    auto [in_tx, in_rx] = channel<int>(4);
    auto [a_tx, a_rx] = channel<int>(4);
    auto [b_tx, b_rx] = channel<int>(4);
    Mutex<> m;
    auto held = m.try_lock();
    ASSERT_TRUE(held);

    auto rt = std::make_unique<Runtime>(2);
    shell::spawn(rt->executor(), parked_send(full_tx, &p), "send");
    shell::spawn(rt->executor(), parked_recv(in_rx, &p), "recv");
    shell::spawn(rt->executor(), parked_on_itself(&p), "self");
    shell::spawn(rt->executor(), parked_select(a_rx, b_rx, &p), "select");
    shell::spawn(rt->executor(), parked_lock(m, &p), "lock");
    ASSERT_TRUE(wait_until([&] { return p.parked.load() == 5 && full_rx.waiting_senders() == 1 && m.waiting() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let recv, self and select park too

    rt.reset();
    EXPECT_EQ(p.torn_down.load(), 5);
    EXPECT_EQ(p.resumed.load(), 0);

    // The queues and the mutex outlive the runtime; what would have woken the dead
    // tasks now finds them gone and goes on without them.
    EXPECT_EQ(full_rx.try_recv(), 1);
    EXPECT_FALSE(full_rx.try_recv().has_value());  // the dead sender's value was not let in
    EXPECT_EQ(full_rx.waiting_senders(), 0u);
    ASSERT_TRUE(in_tx.try_send(3));
    EXPECT_EQ(in_rx.try_recv(), 3);
    ASSERT_TRUE(a_tx.try_send(4));
    ASSERT_TRUE(b_tx.try_send(5));
    EXPECT_EQ(a_rx.try_recv(), 4);
    EXPECT_EQ(b_rx.try_recv(), 5);
    held.reset();
    EXPECT_EQ(m.waiting(), 0u);
    EXPECT_TRUE(m.try_lock());

    // And they still work for tasks of a new runtime.
    Runtime next(2);
    ASSERT_TRUE(in_tx.try_send(6));
    EXPECT_EQ(run(next, in_rx.recv()), 6);
}

// The lock was handed to a task whose runtime stopped before the task could run:
// when the runtime goes, the lock is passed on instead of staying taken forever.
TEST(Shutdown, LockHandedToATaskThatNeverRunsIsPassedOn) {
    Probe p;
    Mutex<> m;
    auto held = m.try_lock();
    ASSERT_TRUE(held);
    auto rt = std::make_unique<Runtime>(1);
    shell::spawn(rt->executor(), parked_lock(m, &p), "lock");
    ASSERT_TRUE(wait_until([&] { return m.waiting() == 1; }));

    rt->stop();
    held.reset();  // hands over; the resumption sits in the stopped runtime's queue
    EXPECT_FALSE(m.try_lock());
    rt.reset();
    EXPECT_EQ(p.torn_down.load(), 1);
    EXPECT_EQ(p.resumed.load(), 0);
    EXPECT_TRUE(m.try_lock());
}

}  // namespace

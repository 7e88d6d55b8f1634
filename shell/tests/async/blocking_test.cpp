// run_blocking: the work runs off the runtime's threads, the task resumes on the
// runtime, results and exceptions come back, and a flood of slow calls leaves the
// runtime free.
#include "shell/blocking.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace async_test;

bool on_runtime_thread(shell::Runtime& rt) { return rt.running_in_this_thread(); }

TEST(RunBlocking, WorkRunsOffTheRuntimeAndTheTaskComesBack) {
    shell::Runtime rt(2);
    auto task = [&]() -> shell::Task<std::pair<bool, bool>> {
        bool work_on_runtime = true;
        auto work = [&] {
            work_on_runtime = on_runtime_thread(rt);
            return std::string("done");
        };
        const auto text = co_await shell::run_blocking(rt.blocking_executor(), work);
        EXPECT_EQ(text, "done");
        co_return std::pair{work_on_runtime, on_runtime_thread(rt)};
    };
    const auto [work_on_runtime, back_on_runtime] = run(rt, task());
    EXPECT_FALSE(work_on_runtime);
    EXPECT_TRUE(back_on_runtime);
}

TEST(RunBlocking, AnExceptionReachesTheAwaitingTaskOnTheRuntime) {
    shell::Runtime rt(2);
    auto task = [&]() -> shell::Task<bool> {
        auto work = []() -> int { throw std::runtime_error("boom"); };
        try {
            co_await shell::run_blocking(rt.blocking_executor(), work);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "boom");
            co_return on_runtime_thread(rt);
        }
        co_return false;
    };
    EXPECT_TRUE(run(rt, task()));
}

// A coroutine function, not a lambda: its frame must not point into a loop's lambda object.
shell::Task<void> slow_call(shell::Runtime& rt, std::atomic<bool>& release, std::atomic<std::size_t>& finished) {
    auto work = [&release] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    co_await shell::run_blocking(rt.blocking_executor(), work);
    ++finished;
}

TEST(RunBlocking, SlowCallsDoNotStallTheRuntime) {
    shell::Runtime rt(2);
    const std::size_t slow = rt.blocking_thread_count() * 2;
    std::atomic<std::size_t> finished{0};
    std::atomic<bool> release{false};
    for (std::size_t i = 0; i < slow; ++i) shell::spawn(rt.executor(), slow_call(rt, release, finished), "slow");
    // Every blocking thread is now held; the runtime must still run ordinary tasks.
    auto quick = []() -> shell::Task<int> {
        co_await yield();
        co_return 7;
    };
    EXPECT_EQ(run(rt, quick(), std::chrono::seconds(10)), 7);
    EXPECT_EQ(finished.load(), 0u);
    release = true;
    EXPECT_TRUE(wait_until([&] { return finished.load() == slow; }));
}

}  // namespace

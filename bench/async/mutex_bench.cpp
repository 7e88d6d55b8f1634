// Lock/unlock rate of the asynchronous mutex: uncontended (the fast path) and
// contended by many tasks on every runtime thread (hand-off through parking).
#include "shell/async/mutex.hpp"

#include "run.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <vector>

namespace {

using shell::Task;
using shell::async::Mutex;

// Lock/unlock pairs made per benchmark iteration, shared out among the tasks in the contended
// case.
constexpr int batch = 20000;

// Each guard g releases the lock at the end of its loop pass, before the next lock. The returned
// count gives DoNotOptimize something to hold.
Task<long> lock_loop(Mutex<long>& m, int count) {
    for (int i = 0; i < count; ++i) {
        auto g = co_await m.lock();
        ++*g;
    }
    co_return count;
}

void BM_MutexUncontended(benchmark::State& state) {
    // A single-thread runtime with one task means every lock takes the uncontended path. The
    // co_spawn and future wait of each batch are timed with it.
    shell::Runtime rt(1);
    Mutex<long> m(0);
    for (auto _ : state) benchmark::DoNotOptimize(bench_async::run(rt, lock_loop(m, batch)));
    state.SetItemsProcessed(state.iterations() * batch);
}

void BM_MutexTryLockUncontended(benchmark::State& state) {
    Mutex<long> m(0);
    for (auto _ : state) {
        // Nothing else holds the mutex, so try_lock is expected to succeed. The result is
        // dereferenced once for the guard and once for the counter.
        auto g = m.try_lock();
        ++**g;
    }
    state.SetItemsProcessed(state.iterations());
}

// `tasks` tasks on 4 threads share `batch` lock/unlock pairs.
void BM_MutexContended(benchmark::State& state) {
    // Number of tasks sharing one batch, 4 or 64 as registered below.
    const int tasks = static_cast<int>(state.range(0));
    shell::Runtime rt(4);
    Mutex<long> m(0);
    for (auto _ : state) {
        std::vector<std::future<long>> done;
        for (int t = 0; t < tasks; ++t)
            done.push_back(boost::asio::co_spawn(rt.executor(), lock_loop(m, batch / tasks), boost::asio::use_future));
        // Blocks the benchmark thread until every task has finished its share.
        for (auto& d : done) benchmark::DoNotOptimize(d.get());
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

}  // namespace

BENCHMARK(BM_MutexUncontended)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutexTryLockUncontended);
BENCHMARK(BM_MutexContended)->ArgName("tasks")->Arg(4)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

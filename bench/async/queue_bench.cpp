// Items per second through a queue of capacity 100 (the signalling queues' size),
// from one sender and from many senders, reader and senders on the runtime.
#include "shell/async/queue.hpp"

#include "run.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <vector>

namespace {

using shell::Task;
using shell::async::Receiver;
using shell::async::Sender;

constexpr int batch = 20000;

Task<void> produce(Sender<int> tx, int count) {
    for (int i = 0; i < count; ++i) (void)co_await tx.send(i);
}

Task<long> consume(Receiver<int> rx) {
    long sum = 0;
    while (auto v = co_await rx.recv()) sum += *v;
    co_return sum;
}

// One iteration: `senders` tasks share `batch` items; one reader drains them.
void queue_throughput(benchmark::State& state, std::size_t threads, int senders) {
    shell::Runtime rt(threads);
    for (auto _ : state) {
        auto [tx, rx] = shell::async::channel<int>(100);
        auto reader = boost::asio::co_spawn(rt.executor(), consume(std::move(rx)), boost::asio::use_future);
        for (int s = 0; s < senders; ++s)
            shell::spawn(rt.executor(), produce(tx, batch / senders), "bench sender");
        { auto dropped = std::move(tx); }
        benchmark::DoNotOptimize(reader.get());
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void BM_QueueOneSender(benchmark::State& state) { queue_throughput(state, static_cast<std::size_t>(state.range(0)), 1); }
void BM_QueueManySenders(benchmark::State& state) {
    queue_throughput(state, static_cast<std::size_t>(state.range(0)), static_cast<int>(state.range(1)));
}

// try_send / try_recv on one thread: the cost of the queue itself, no task switch.
void BM_QueueTrySendTryRecv(benchmark::State& state) {
    auto [tx, rx] = shell::async::channel<int>(100);
    for (auto _ : state) {
        (void)tx.try_send(1);
        benchmark::DoNotOptimize(rx.try_recv());
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_QueueOneSender)->ArgName("threads")->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueueManySenders)->ArgNames({"threads", "senders"})->Args({4, 4})->Args({4, 16})->Args({4, 64})
    ->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueueTrySendTryRecv);

// Router throughput: payload texts in, through reading and routing, to stand-in clients
// that only count, for 1 and for 100 targets; and the message reader and writer alone.
#include "router.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <string>
#include <vector>

namespace {

using namespace tarnu::rtc;

// ICE payload from "t<target>" to the app, with port 40000 + n % 1000: n = 1234 gives port 40234.
std::string ice_payload(int target, int n) {
    return R"({"type":"newIceCandidate","to":"app","from":"t)" + std::to_string(target) +
           R"(","mode":"web","candidate":{"candidate":"candidate:1 1 udp 2122260223 127.0.0.1 )" +
           std::to_string(40000 + n % 1000) + R"( typ host","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":"abcd"}})";
}

void BM_RouterThroughput(benchmark::State& state) {
    const int targets = static_cast<int>(state.range(0));
    constexpr int batch = 10000;
    shell::Runtime rt(4);
    std::atomic<long> delivered{0};
    RtcClientFn count = [&delivered](std::string, std::string, MessageReceiver rx,
                                     MessageSender) -> shell::Task<std::expected<void, Failure>> {
        while (co_await rx.recv()) delivered.fetch_add(1, std::memory_order_relaxed);
        co_return std::expected<void, Failure>{};
    };
    auto [tx, rx] = shell::async::channel<std::string>(SIGNAL_QUEUE_CAPACITY);
    auto [otx, orx] = shell::async::channel<Message>(SIGNAL_QUEUE_CAPACITY);
    shell::spawn(rt.executor(), webrtc_main(std::move(rx), otx, count), "router");

    std::vector<std::string> payloads;
    // Payloads are spread round-robin over the targets: with 100 targets each gets 100 of the
    // 10000, and with 1 target all go to "t0".
    for (int i = 0; i < batch; ++i) payloads.push_back(ice_payload(i % targets, i));
    long expected = 0;
    for (auto _ : state) {
        auto feed = [&]() -> shell::Task<void> {
            for (const auto& p : payloads) {
                // The send is awaited, so the feeder waits whenever the bounded queue is full.
                auto put = tx.send(p);
                co_await std::move(put);
            }
        };
        // Returns once every payload is queued, not once each one is delivered.
        boost::asio::co_spawn(rt.executor(), feed(), boost::asio::use_future).get();
        expected += batch;
        while (delivered.load(std::memory_order_relaxed) < expected) std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["targets"] = targets;
}
BENCHMARK(BM_RouterThroughput)->Arg(1)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ReadMessage(benchmark::State& state) {
    const std::string text = ice_payload(1, 1);
    for (auto _ : state) benchmark::DoNotOptimize(read_message(text));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadMessage);

void BM_WriteMessage(benchmark::State& state) {
    // Parsed once outside the loop, so only writing is timed; the dereference expects the payload
    // to parse.
    const Message m = *read_message(ice_payload(1, 1));
    for (auto _ : state) benchmark::DoNotOptimize(write_message(m));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteMessage);

}  // namespace

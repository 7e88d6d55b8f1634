// The three tokens saved and read back through the Secret Service (gnome-keyring), and
// one item's set and get alone. Run under scripts/test-env; uses a service of its own.
#include "token.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

// Built once, on first use: the service name carries this process's id, so two benchmark processes
// running at once never share an item.
const tarnuextra::TokenStore& store() {
    static const tarnuextra::TokenStore s{.service = "tarnu-bench-" + std::to_string(::getpid())};
    return s;
}

void BM_TokensSaveThenGet(benchmark::State& state) {
    // Each iteration saves all three tokens and reads them back, so one timing covers both
    // directions. The first failure skips the benchmark and ends the loop.
    for (auto _ : state) {
        auto saved = tarnuextra::keyring_save_tokens("access", "refresh", "id", store());
        auto tokens = tarnuextra::keyring_get_tokens(store());
        if (!saved || !tokens) {
            state.SkipWithError("the keychain failed");
            break;
        }
        benchmark::DoNotOptimize(tokens);
    }
    (void)tarnuextra::keyring_remove_tokens(store());
}
// Wall time: most of each call is spent waiting on the keyring service, not on this thread's CPU.
BENCHMARK(BM_TokensSaveThenGet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneItemSet(benchmark::State& state) {
    // Opening checks the two names only; no service is contacted until the loop.
    auto entry = platform::credstore::Entry::open(store().service, "single");
    for (auto _ : state) {
        if (!entry->set_password("value")) {
            state.SkipWithError("set failed");
            break;
        }
    }
    (void)entry->delete_credential();
}
BENCHMARK(BM_OneItemSet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneItemGet(benchmark::State& state) {
    auto entry = platform::credstore::Entry::open(store().service, "single");
    (void)entry->set_password("value");
    for (auto _ : state) {
        auto got = entry->get_password();
        if (!got) {
            state.SkipWithError("get failed");
            break;
        }
        benchmark::DoNotOptimize(got);
    }
    (void)entry->delete_credential();
}
BENCHMARK(BM_OneItemGet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

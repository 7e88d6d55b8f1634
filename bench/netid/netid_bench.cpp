// Listing rate of get_mac_addresses + get_if_addresses on this machine, and the cost of
// finding one address in a 10,000-line ARP table (the wanted line last).
#include <benchmark/benchmark.h>

#include <string>

#include "network_identity.hpp"
#include "network_identity_steps.hpp"

namespace {

// Lists MAC and interface addresses once per iteration. The first failure skips the benchmark with
// an error instead of timing incomplete work.
void BM_ListMacAndIfAddresses(benchmark::State& state) {
    for (auto _ : state) {
        auto macs = tarnu::get_mac_addresses();
        auto ips = tarnu::get_if_addresses();
        if (!macs || !ips) {
            state.SkipWithError("interface enumeration failed");
            break;
        }
        benchmark::DoNotOptimize(macs);
        benchmark::DoNotOptimize(ips);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ListMacAndIfAddresses);

// Writes lines - 1 filler entries whose address comes from i: i = 70000 gives 10.1.17.112. The
// wanted entry goes last, so the search passes over every filler line.
std::string arp_table(int lines) {
    std::string t;
    for (int i = 0; i < lines - 1; ++i) {
        t += "? (10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
             std::to_string(i % 256) + ") at 2:0:0:" + std::to_string(i % 100) + ":0:1 [ether] on eth0\n";
    }
    t += "? (192.168.1.20) at a4:83:e7:1:2:3 [ether] on eth0\n";
    return t;
}

void BM_ArpTableParse10k(benchmark::State& state) {
    const std::string table = arp_table(10000);
    for (auto _ : state) {
        // Decoding runs inside the loop, so its cost is part of each measured lookup.
        const std::string text = tarnu::netid::decode_utf8_lossy(table);
        // A miss skips the benchmark, so the figures always include the whole table scan and the
        // normalisation.
        auto raw = tarnu::netid::find_arp_mac(text, "192.168.1.20");
        if (!raw) {
            state.SkipWithError("address not found");
            break;
        }
        auto mac = tarnu::netid::normalise_mac(*raw);
        benchmark::DoNotOptimize(mac);
    }
    // Each iteration counts as processing the whole table text.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(table.size()));
    state.counters["lines"] = 10000;
}
BENCHMARK(BM_ArpTableParse10k);

}  // namespace

BENCHMARK_MAIN();

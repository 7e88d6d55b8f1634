// What a page waits for after the download's Finished event: signature verification
// of a package (prehashed and legacy), and the install step writing it beside a
// program and renaming it over. Package sizes 8 and 64 MiB.
#include <benchmark/benchmark.h>

#include "install.hpp"
#include "minisign.hpp"
#include "signing.hpp"

namespace {

using namespace shell::plugins::updater;
using namespace updater_test;

std::string package(std::size_t mib) {
    // Starts with the ELF magic and is padded with 'x' to mib MiB (8 gives 8 << 20 = 8388608
    // bytes).
    std::string p = "\x7f" "ELF";
    p.resize(mib << 20, 'x');
    // Every 4093rd byte becomes the low byte of i * 31; for i = 4093 that is 126883, whose low
    // byte is 163.
    for (std::size_t i = 4093; i < p.size(); i += 4093) p[i] = static_cast<char>(i * 31);
    return p;
}

void BM_Verify(benchmark::State& state) {
    ScratchDir dir;
    SigningKey key(dir.path, "key");
    const auto data = package(static_cast<std::size_t>(state.range(0)));
    // The second argument picks the legacy signature over the prehashed one.
    const bool legacy = state.range(1) != 0;
    // Signing happens once, before timing, so only verify is measured; value() throws if the
    // signature or key does not parse.
    const auto sig = parse_signature(key.sign(data, legacy)).value();
    const auto pub = parse_public_key(key.pubkey()).value();
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    for (auto _ : state) {
        if (!verify(pub, sig, bytes)) {
            state.SkipWithError("verification failed");
            break;
        }
    }
    // Lets the report show throughput: a 64 MiB run counts 67108864 bytes for each iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.SetLabel(legacy ? "legacy" : "prehashed");
}
// Each pair is {MiB, legacy}: 8 and 64 MiB prehashed, and 64 MiB legacy.
BENCHMARK(BM_Verify)->Args({8, 0})->Args({64, 0})->Args({64, 1})->Unit(benchmark::kMillisecond);

void BM_Install(benchmark::State& state) {
    ScratchDir dir;
    const auto program = dir.path / "tarnu";
    // Written once: from the second iteration on, each install replaces the previous iteration's
    // copy.
    write_file(program, "\x7f" "ELF old");
    const auto data = package(static_cast<std::size_t>(state.range(0)));
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    for (auto _ : state) {
        if (auto done = install_program(program, bytes); !done) {
            // The install's own error text becomes the skip message.
            state.SkipWithError(done.error().c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Install)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

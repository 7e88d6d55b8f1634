// device_info and wifi_status called from a page in the real web view (needs a
// display) with the fake system profiler first on PATH: per-call median and p99 as the
// page sees them (its clock is coarse) and the mean from the total. Not a Google
// Benchmark program: the GTK main loop must own the main thread while the page runs.
#include "lib.hpp"
#include "fake_profiler.hpp"
#include "open_window.hpp"

#include <shell/testing/allow_all.hpp>
#include <shell/app.hpp>

#include <test_support/http_server.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void print(const nlohmann::json& result) {
    auto samples = result.at("samples").get<std::vector<double>>();
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * samples.size()))]; };
    const double total = result.at("total").get<double>();
    fmt::print("{} from the page over {} calls: mean {:.2f} ms, median {:.1f} ms, p99 {:.1f} ms, {:.0f} calls/s\n",
               result.at("command").get<std::string>(), samples.size(), total / samples.size(), at(0.5), at(0.99),
               samples.size() / (total / 1000.0));
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
    bench::use_fake_profiler(BENCH_PROFILER_DIR);

    test_support::HttpServer server;
    server.serve_directory("/", BENCH_WEB_DIR);
    nlohmann::json results;
    shell::Builder builder;
    builder.plugin(tarnuextra::init());
    builder.invoke_handler([&](shell::Invoke& inv) {
        if (inv.command != "done") return false;
        results = inv.args.at("results");
        inv.resolver.resolve(nullptr);
        inv.app.exit(0);
        return true;
    });
    builder.setup(bench::open_window_on(server.url("/profiler.html?n=" + std::to_string(calls)), "profiler bench"));
    shell::Context context;
    context.acl = shell::testing::allow_all();
    auto app = builder.build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 1;
    }
    auto code = app->run();
    if (!code || *code != 0 || !results.is_array()) return 1;
    for (const auto& r : results) print(r);
    return 0;
}

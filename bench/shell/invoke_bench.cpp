// Invoke round trip in the real web view (needs a display): a page makes sequential
// calls of a no-op command; one round trip is the time between two consecutive calls
// arriving natively (the page's own clock is coarsened to 1 ms). Prints median, p99
// and calls per second. Not a Google
// Benchmark program: the GTK main loop must own the main thread while the page runs.
#include "open_window.hpp"
#include "shell/app.hpp"

#include <test_support/http_server.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <cstdio>

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
    test_support::HttpServer server;
    server.serve_directory("/", BENCH_WEB_DIR);

    std::vector<double> samples;
    std::vector<std::chrono::steady_clock::time_point> arrivals;  // only the runtime thread of the call touches it,
    std::mutex mutex;                                             // one call at a time, but take no chances
    double total_ms = 0;
    shell::Builder builder;
    builder.invoke_handler([&](shell::Invoke& inv) {
        if (inv.command == "noop") {
            if (inv.args.value("i", -1) >= 0 && inv.args.contains("timed")) {
                std::lock_guard lock(mutex);
                arrivals.push_back(std::chrono::steady_clock::now());
            }
            return inv.resolver.resolve(nullptr), true;
        }
        if (inv.command != "done") return false;
        {
            std::lock_guard lock(mutex);
            for (std::size_t k = 1; k < arrivals.size(); ++k)
                samples.push_back(std::chrono::duration<double, std::milli>(arrivals[k] - arrivals[k - 1]).count());
        }
        total_ms = inv.args["total"].get<double>();
        inv.resolver.resolve(nullptr);
        inv.app.exit(0);
        return true;
    });
    const std::string url = server.url("/invoke.html?n=" + std::to_string(calls));
    builder.setup(bench::open_window_on(url, "invoke bench"));
    auto app = builder.build(shell::Context{});
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 1;
    }
    auto code = app->run();
    if (!code || *code != 0 || samples.empty()) return 1;
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * samples.size()))]; };
    fmt::print("invoke round trip over {} calls: median {:.3f} ms, p99 {:.3f} ms, max {:.3f} ms, {:.0f} calls/s\n",
               samples.size(), at(0.5), at(0.99), samples.back(), samples.size() / (total_ms / 1000.0));
    return 0;
}

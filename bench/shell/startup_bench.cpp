// Start-up to the first page's load: from Builder::build to the page's load event
// (reported by an invoke), over several runs in this process; prints the first run
// (which starts WebKit's processes) and the median. Needs a display.
#include "open_window.hpp"
#include "shell/app.hpp"

#include <test_support/http_server.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    test_support::HttpServer server;
    server.serve_directory("/", BENCH_WEB_DIR);
    const std::string url = server.url("/startup.html");
    std::vector<double> ms;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point loaded{};
        shell::Builder builder;
        builder.invoke_handler([&](shell::Invoke& inv) {
            if (inv.command != "loaded") return false;
            loaded = std::chrono::steady_clock::now();
            inv.resolver.resolve(nullptr);
            inv.app.exit(0);
            return true;
        });
        builder.setup(bench::open_window_on(url, "startup bench"));
        auto app = builder.build(shell::Context{});
        if (!app) {
            std::fprintf(stderr, "%s\n", app.error().c_str());
            return 1;
        }
        auto code = app->run();
        if (!code || *code != 0) return 1;
        ms.push_back(std::chrono::duration<double, std::milli>(loaded - start).count());
    }
    const double first = ms.front();
    std::sort(ms.begin(), ms.end());
    fmt::print("start-up to the page's load event over {} runs: first {:.1f} ms, median {:.1f} ms\n", ms.size(), first,
               ms[ms.size() / 2]);
    return 0;
}

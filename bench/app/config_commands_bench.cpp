// Configuration commands' round trip from a page in the real web view (needs a display):
// `get_or_create_tarnu_config` with the ID stored (no request) and `update_tarnu_config`
// (which writes config.json). One round trip is the time between two consecutive calls
// arriving natively. Prints median, p99 and calls per second for each.
#include "app_bench.hpp"
#include "commands.hpp"
#include "open_window.hpp"

#include <shell/app.hpp>
#include <test_support/http_server.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 500;
    const bench::ConfigHome home("tarnu-config-bench", "bench.tarnu");

    test_support::HttpServer server;
    server.serve_directory("/", BENCH_WEB_DIR);

    std::mutex mutex;
    std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> arrivals;
    double read_ms = 0, update_ms = 0;
    shell::Builder builder;
    builder.invoke_handler([&](shell::Invoke& inv) {
        if (inv.command == "done") {
            read_ms = inv.args["read"].get<double>();
            update_ms = inv.args["update"].get<double>();
            inv.resolver.resolve(nullptr);
            inv.app.exit(0);
            return true;
        }
        {
            std::lock_guard lock(mutex);
            arrivals[inv.command].push_back(std::chrono::steady_clock::now());
        }
        return tarnu::command_table(inv);
    });
    builder.setup(bench::open_window_on(server.url("/config.html?n=" + std::to_string(calls)), "config bench"));
    shell::Context context;
    context.config.identifier = "bench.tarnu";
    if (!bench::build_and_run(builder, std::move(context))) return 1;

    auto report = [&](const std::string& command, std::size_t skip, double total_ms) {
        const auto trips = bench::round_trips(arrivals[command], skip);
        if (trips.ms.empty()) return;
        fmt::print("{} round trip over {} calls: median {:.3f} ms, p99 {:.3f} ms, {:.0f} calls/s\n", command,
                   trips.ms.size(), trips.at(0.5), trips.at(0.99), calls / (total_ms / 1000.0));
    };
    report("get_or_create_tarnu_config", 50, read_ms);
    report("update_tarnu_config", 0, update_ms);
    return 0;
}

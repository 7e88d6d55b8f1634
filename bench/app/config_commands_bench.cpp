// Configuration commands' round trip from a page in the real web view (needs a display):
// `get_or_create_tarnu_config` with the ID stored (no request) and `update_tarnu_config`
// (which writes config.json). One round trip is the time between two consecutive calls
// arriving natively. Prints median, p99 and calls per second for each.
#include "commands.hpp"
#include "open_window.hpp"

#include <shell/app.hpp>
#include <test_support/http_server.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <unistd.h>

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 500;
    // A configuration of its own, with the installation ID already stored.
    const auto home = std::filesystem::temp_directory_path() / ("tarnu-config-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / "bench.tarnu");
    std::ofstream(home / "bench.tarnu" / "config.json") << R"({"installationId":"bench"})";
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);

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
    auto app = builder.build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 1;
    }
    auto code = app->run();
    std::filesystem::remove_all(home);
    if (!code || *code != 0) return 1;

    auto report = [&](const std::string& command, std::size_t skip, double total_ms) {
        auto& times = arrivals[command];
        std::vector<double> samples;
        for (std::size_t k = skip + 1; k < times.size(); ++k)
            samples.push_back(std::chrono::duration<double, std::milli>(times[k] - times[k - 1]).count());
        if (samples.empty()) return;
        std::sort(samples.begin(), samples.end());
        const auto at = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * samples.size()))]; };
        fmt::print("{} round trip over {} calls: median {:.3f} ms, p99 {:.3f} ms, {:.0f} calls/s\n", command,
                   samples.size(), at(0.5), at(0.99), calls / (total_ms / 1000.0));
    };
    report("get_or_create_tarnu_config", 50, read_ms);
    report("update_tarnu_config", 0, update_ms);
    return 0;
}

// Invoke round trip in the real web view (needs a display): a page makes sequential
// calls of a no-op command. The shell's call trace stamps each call's hops natively
// (the page's own clock is coarsened to 1 ms): arrival on the main thread, dispatch on
// the runtime, the answer, the reply handed to the web view; the next call's arrival
// closes the round trip. Prints the median of each hop, the round trip's median, p99
// and calls per second. Not a Google Benchmark program: the GTK main loop must own
// the main thread while the page runs.
#include "open_window.hpp"
#include "invoke_trace.hpp"
#include "shell/app.hpp"

#include <test_support/http_server.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
using shell::detail::CallHop;

std::mutex trace_mutex;
std::array<std::vector<clock_type::time_point>, 4> stamps;  // per hop, in call order

void record(CallHop hop, clock_type::time_point at) noexcept {
    std::lock_guard lock(trace_mutex);
    stamps[static_cast<std::size_t>(hop)].push_back(at);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
    constexpr std::size_t warm_up = 200;
    test_support::HttpServer server;
    server.serve_directory("/", BENCH_WEB_DIR);

    double total_ms = 0;
    shell::Builder builder;
    builder.invoke_handler([&](shell::Invoke& inv) {
        if (inv.command == "noop") return inv.resolver.resolve(nullptr), true;
        if (inv.command != "done") return false;
        total_ms = inv.args["total"].get<double>();
        inv.resolver.resolve(nullptr);
        inv.app.exit(0);
        return true;
    });
    shell::detail::call_trace_sink().store(&record);
    const std::string url = server.url("/invoke.html?n=" + std::to_string(calls));
    builder.setup(bench::open_window_on(url, "invoke bench"));
    auto app = builder.build(shell::Context{});
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 1;
    }
    auto code = app->run();
    shell::detail::call_trace_sink().store(nullptr);
    if (!code || *code != 0) return 1;

    std::lock_guard lock(trace_mutex);
    const auto& [arrived, dispatched, answered, sent] = stamps;
    // Timed calls only: after the warm-up, and each with the next call's arrival.
    const std::size_t n = std::min({arrived.size(), dispatched.size(), answered.size(), sent.size()});
    if (n < warm_up + 3) return 1;
    std::vector<double> to_runtime, command, to_main, page, round_trip;
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    for (std::size_t k = warm_up; k + 2 < n; ++k) {
        to_runtime.push_back(ms(dispatched[k] - arrived[k]));
        command.push_back(ms(answered[k] - dispatched[k]));
        to_main.push_back(ms(sent[k] - answered[k]));
        page.push_back(ms(arrived[k + 1] - sent[k]));
        round_trip.push_back(ms(arrived[k + 1] - arrived[k]));
    }
    fmt::print("hops (median ms): arrival -> dispatch on the runtime {:.3f}, dispatch -> answer {:.3f}, "
               "answer -> reply handed to the web view {:.3f}, reply -> page resumed -> next arrival {:.3f}\n",
               median(to_runtime), median(command), median(to_main), median(page));
    // Where the slowest calls (the top 1%) lose their time.
    std::vector<double> slow_rt = round_trip;
    std::sort(slow_rt.begin(), slow_rt.end());
    const double p99 = slow_rt[std::min(slow_rt.size() - 1, std::size_t(0.99 * slow_rt.size()))];
    std::vector<double> s_runtime, s_command, s_main, s_page;
    for (std::size_t i = 0; i < round_trip.size(); ++i) {
        if (round_trip[i] < p99) continue;
        s_runtime.push_back(to_runtime[i]);
        s_command.push_back(command[i]);
        s_main.push_back(to_main[i]);
        s_page.push_back(page[i]);
    }
    fmt::print("slowest 1% (median ms of each hop): {:.3f}, {:.3f}, {:.3f}, {:.3f}\n", median(s_runtime),
               median(s_command), median(s_main), median(s_page));
    std::sort(round_trip.begin(), round_trip.end());
    const auto at = [&](double q) { return round_trip[std::min(round_trip.size() - 1, std::size_t(q * round_trip.size()))]; };
    fmt::print("invoke round trip over {} calls: median {:.3f} ms, p99 {:.3f} ms, max {:.3f} ms, {:.0f} calls/s\n",
               round_trip.size(), at(0.5), at(0.99), round_trip.back(), calls / (total_ms / 1000.0));
    return 0;
}

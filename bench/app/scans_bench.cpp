// `refresh_scan` round trip from a page in the real web view (needs a display) against a
// loopback portal, with the fake system profiler first on PATH. Prints the round trip
// (median, p99, calls per second) and the share of it spent in the profiler's child
// process: wall time inside the Wi-Fi reader, and the children's CPU time.
#include "app_bench.hpp"
#include "commands.hpp"
#include "lib.hpp"
#include "fake_profiler.hpp"
#include "open_window.hpp"
#include "scans.hpp"

#include <shell/app.hpp>
#include <test_support/http_server.hpp>

#include <fmt/format.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Sums user and system CPU time, in milliseconds, of the child processes that have ended and been
// waited for. The counter grows over the whole process life, so only the difference between two
// readings is used.
double children_cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    // Converts seconds and microseconds to milliseconds: tv_sec 1 with tv_usec 250000 gives 1000 +
    // 250 = 1250 ms.
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The production scan with the Wi-Fi reader (the profiler's child process) timed.
struct Timed {
    // Locked around each addition to reader_ms, because wrapped readers from different scans may
    // run at the same time.
    std::mutex mutex;
    // Total wall time spent in the wrapped Wi-Fi reader across all timed calls; main divides it by
    // the call count.
    double reader_ms = 0;
    // Children's CPU reading taken when the first timed call arrives. Children from the earlier
    // plain calls are already counted in it, so the subtraction leaves them out.
    double children_cpu_before = 0;
    // Children's CPU reading taken when the page reports "done", closing the measured window.
    double children_cpu_after = 0;
};

// Builds the production scan environment and, when it has extras, wraps the Wi-Fi reader in a
// timer. It then runs refresh_scan with the page's token and force arguments and resolves or
// rejects the call with the outcome.
shell::Task<void> timed_scan(shell::Invoke inv, Timed& timed) {
    auto env = tarnu::scan_env(inv.app);
    // Without extras there is no reader to wrap, so that scan runs untimed and adds nothing to
    // reader_ms.
    if (env.extras) {
        auto read = env.extras->wifi_status;
        // The original reader is captured by value, so the wrapper still works after env is moved
        // into refresh_scan. timed is captured by reference, so it must outlive every scan.
        env.extras->wifi_status = [read, &timed] {
            const auto start = Clock::now();
            auto status = read();
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            std::lock_guard lock(timed.mutex);
            timed.reader_ms += ms;
            return status;
        };
    }
    // Missing arguments fall back to an empty token and force = false.
    const auto token = inv.args.value("token", std::string());
    const bool force = inv.args.value("force", false);
    auto result = co_await tarnu::refresh_scan(std::move(env), token, force);
    if (result) inv.resolver.resolve(*result);
    else inv.resolver.reject(result.error().to_json());
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
    // Runs before build_and_run, so every profiler child started by a scan finds the fake first on
    // PATH.
    bench::use_fake_profiler(BENCH_PROFILER_DIR);
    const bench::ConfigHome home("tarnu-scans-bench", "bench.tarnu");

    test_support::HttpServer server;
    server.serve_directory("/", BENCH_WEB_DIR);
    // The loopback portal always answers that nothing was modified, so the round trip holds no
    // server-side work.
    server.handle("/v1/sensor/scan", [](const test_support::Request&) {
        test_support::Response r{200, R"({"modified":false})"};
        r.content_type = "application/json";
        return r;
    });

    std::mutex mutex;
    // Arrival times, keyed by command name and kept in call order. They are filled under mutex
    // from the invoke handler and handed to round_trips after the run.
    std::map<std::string, std::vector<Clock::time_point>> arrivals;
    Timed timed;
    double plain_ms = 0, timed_ms = 0;
    shell::Builder builder;
    builder.plugin(tarnuextra::init());
    builder.invoke_handler([&](shell::Invoke& inv) {
        // "done" brings the page's total times for the plain and the timed series. The children's
        // CPU reading taken here closes the window that the first timed arrival opened.
        if (inv.command == "done") {
            plain_ms = inv.args["plain"].get<double>();
            timed_ms = inv.args["timed"].get<double>();
            timed.children_cpu_after = children_cpu_ms();
            inv.resolver.resolve(nullptr);
            inv.app.exit(0);
            return true;
        }
        {
            std::lock_guard lock(mutex);
            auto& times = arrivals[inv.command];
            // Only the first timed arrival takes the baseline, so the CPU difference covers every
            // timed call and nothing before them.
            if (inv.command == "refresh_scan_timed" && times.empty()) timed.children_cpu_before = children_cpu_ms();
            times.push_back(Clock::now());
        }
        if (inv.command == "refresh_scan_timed") {
            auto ex = inv.app.executor();
            // inv is moved into the coroutine so the call outlives this handler. Returning true
            // claims the command.
            shell::spawn(ex, timed_scan(std::move(inv), timed), "timed scan");
            return true;
        }
        // Every other command, plain refresh_scan included, goes to the production command table
        // unchanged.
        return tarnu::command_table(inv);
    });
    builder.setup(bench::open_window_on(server.url("/scans.html?n=" + std::to_string(calls), "localhost"), "scans bench"));
    shell::Context context;
    context.config.identifier = "bench.tarnu";
    context.config.frontend_dist = shell::FrontendUrl{server.url("/", "localhost")};
    if (!bench::build_and_run(builder, std::move(context))) return 1;

    const auto plain = bench::round_trips(arrivals["refresh_scan"], 20);
    const auto with_timer = bench::round_trips(arrivals["refresh_scan_timed"], 0);
    fmt::print("refresh_scan round trip over {} calls: median {:.3f} ms, p99 {:.3f} ms, {:.0f} calls/s\n",
               plain.ms.size(), plain.at(0.5), plain.at(0.99), calls / (plain_ms / 1000.0));
    // Mean per call from the page's total for the timed series, used as the denominator of both
    // shares below.
    const double per_call = timed_ms / calls;
    const double reader = timed.reader_ms / calls;
    // Children's CPU per call: the window's difference divided by calls. For example, 300 ms over
    // 200 calls is 1.5 ms, and against a 2 ms round trip that prints 75%.
    const double cpu = (timed.children_cpu_after - timed.children_cpu_before) / calls;
    fmt::print("with the profiler call timed: median {:.3f} ms, mean {:.3f} ms per call\n", with_timer.at(0.5), per_call);
    fmt::print("  inside the Wi-Fi reader (wall: spawn, run, wait): {:.3f} ms per call, {:.0f}% of the round trip\n",
               reader, 100.0 * reader / per_call);
    fmt::print("  children's CPU time (user + system): {:.3f} ms per call, {:.0f}% of the round trip\n", cpu,
               100.0 * cpu / per_call);
    return 0;
}

// Cost of one access check with this build's tables, allowed and refused, for plug-in
// commands (by which grant entry admits the page) and for the application's commands.
// Compare with bench_invoke's round trip, which every checked call also pays.
#include <tarnu/context.hpp>
#include <tarnu/context_builder.hpp>

#include <shell/acl.hpp>

#include <benchmark/benchmark.h>

#include <string>

namespace {

// The context is built once, on first use, and shared by every benchmark. A build failure throws
// instead of timing anything.
const shell::Context& context() {
    static const shell::Context c = [] {
        auto built = tarnu::build_context();
        if (!built) throw std::runtime_error(built.error());
        return std::move(*built);
    }();
    return c;
}

std::string domain() { return std::string(tarnu::compiled_sources().production_domain); }
// std::get requires the built context's frontend to be a FrontendUrl.
std::string portal() { return std::get<shell::FrontendUrl>(context().config.frontend_dist).url; }

// The verdict is computed once before the loop, only to label the run. The loop repeats the same
// check. app_command picks check_app_command over check.
void run(benchmark::State& state, std::string_view command, const shell::CallOrigin& origin, bool app_command) {
    const shell::Acl& acl = *context().acl;
    bool expected = app_command ? acl.check_app_command(command, origin).has_value()
                                : acl.check(command, origin).has_value();
    for (auto _ : state) {
        auto verdict = app_command ? acl.check_app_command(command, origin) : acl.check(command, origin);
        benchmark::DoNotOptimize(verdict);
    }
    state.SetLabel(expected ? "allowed" : "refused");
}

shell::CallOrigin origin(std::string url, std::string window = "main") {
    return shell::CallOrigin{window, window, std::move(url), 1};
}

// The names of the plug-in benchmarks say which grant entry admits the origin. The first one is
// the portal URL with a path and a query.
void BM_PluginLocalContent(benchmark::State& s) {
    run(s, "plugin:tarnuextra|device_info", origin(portal() + "devices?tab=1"), false);
}
void BM_PluginSecondEntry(benchmark::State& s) {
    run(s, "plugin:tarnuextra|device_info", origin("https://www." + domain() + "/"), false);
}
void BM_PluginLastEntry(benchmark::State& s) {
    run(s, "plugin:tarnuextra|device_info", origin("http://dev.localhost:5173/"), false);
}
// The same portal URL from a window labelled "other", so the label shows whether the grant depends
// on the window.
void BM_PluginOtherWindow(benchmark::State& s) {
    run(s, "plugin:tarnuextra|device_info", origin(portal(), "other"), false);
}
// The host starts with the portal's name but belongs to another domain.
void BM_PluginRefusedOrigin(benchmark::State& s) {
    run(s, "plugin:tarnuextra|device_info", origin("https://portal." + domain() + ".evil.test/"), false);
}
// The command is not granted even to the portal.
void BM_PluginNotGranted(benchmark::State& s) {
    run(s, "plugin:tarnuextra|get_insets", origin(portal()), false);
}
void BM_AppCommandAllowed(benchmark::State& s) { run(s, "get_mac_addresses", origin(portal()), true); }
void BM_AppCommandRefused(benchmark::State& s) {
    run(s, "get_mac_addresses", origin("https://192.0.2.1/"), true);
}

BENCHMARK(BM_PluginLocalContent);
BENCHMARK(BM_PluginSecondEntry);
BENCHMARK(BM_PluginLastEntry);
BENCHMARK(BM_PluginOtherWindow);
BENCHMARK(BM_PluginRefusedOrigin);
BENCHMARK(BM_PluginNotGranted);
BENCHMARK(BM_AppCommandAllowed);
BENCHMARK(BM_AppCommandRefused);

// Building the whole context, tables included (once per start).
void BM_BuildContext(benchmark::State& s) {
    // Each iteration builds a complete new context, tables included, so the result is reported in
    // microseconds.
    for (auto _ : s) {
        auto built = tarnu::build_context();
        benchmark::DoNotOptimize(built);
    }
}
BENCHMARK(BM_BuildContext)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

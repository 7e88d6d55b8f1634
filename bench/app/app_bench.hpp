// What the application-core benchmarks that drive commands from a page share: a
// configuration directory of their own with the installation ID stored, building and
// running the application, and round trips from the arrival times of calls. Main thread.
#pragma once

#include <shell/app.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench {

// $XDG_CONFIG_HOME for this run, whose config.json holds an installation ID; removed
// at the end.
class ConfigHome {
public:
    ConfigHome(const std::string& name, const std::string& identifier)
        : m_home(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(m_home / identifier);
        std::ofstream(m_home / identifier / "config.json") << R"({"installationId":"bench"})";
        ::setenv("XDG_CONFIG_HOME", m_home.c_str(), 1);
    }
    ~ConfigHome() { std::filesystem::remove_all(m_home); }
    ConfigHome(const ConfigHome&) = delete;
    ConfigHome& operator=(const ConfigHome&) = delete;

private:
    std::filesystem::path m_home;
};

// Builds the application and runs it until it exits; false if it could not be built or
// ended with a non-zero status.
inline bool build_and_run(shell::Builder& builder, shell::Context context) {
    auto app = builder.build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return false;
    }
    auto code = app->run();
    return code && *code == 0;
}

// The gaps between consecutive arrivals of one command after the first `skip`: one
// round trip each, in milliseconds, sorted.
struct RoundTrips {
    std::vector<double> ms;
    double at(double q) const { return ms.empty() ? 0 : ms[std::min(ms.size() - 1, std::size_t(q * ms.size()))]; }
};

inline RoundTrips round_trips(const std::vector<std::chrono::steady_clock::time_point>& times, std::size_t skip) {
    RoundTrips out;
    for (std::size_t k = skip + 1; k < times.size(); ++k)
        out.ms.push_back(std::chrono::duration<double, std::milli>(times[k] - times[k - 1]).count());
    std::sort(out.ms.begin(), out.ms.end());
    return out;
}

}  // namespace bench

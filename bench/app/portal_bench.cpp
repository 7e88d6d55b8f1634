// Portal requests against the loopback test server with 50 in flight: our client
// (the portal request, reply decoded) next to the curl tool doing the same POSTs with
// --parallel-max 50. Prints requests per second for each.
#include "api.hpp"

#include <test_support/http_server.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <unistd.h>

namespace {

// fetch_sub returns the value before it subtracts, so across all workers exactly `total` requests
// are made. Each worker stops at its first non-positive value. A failure is a failed request or a
// reply whose ID is not "bench".
shell::Task<int> worker(platform::http::Client client, boost::urls::url url, std::atomic<int>& left) {
    int failures = 0;
    while (left.fetch_sub(1) > 0) {
        auto request = tarnu::portal_request_for(url, "bench-token", std::nullopt);
        auto reply = co_await tarnu::portal_request<tarnu::UserInstallationMetadataDTO>(client, std::move(request),
                                                                                       &tarnu::decode_metadata);
        if (!reply || reply->installation_id != "bench") ++failures;
    }
    co_return failures;
}

}  // namespace

// Arguments: argv[1] is the request count (20000 by default), argv[2] set to "ours" skips curl,
// and argv[3] is the thread count (4 by default).
int main(int argc, char** argv) {
    const int total = argc > 1 ? std::atoi(argv[1]) : 20000;
    constexpr int in_flight = 50;
    test_support::HttpServer server;
    server.handle("/v1/user/metadata", [](const test_support::Request&) {
        test_support::Response r{200, R"({"installation_id":"bench"})"};
        r.content_type = "application/json";
        return r;
    });
    // The base URL uses the host name localhost. get_portal_api_url derives the API address, and
    // its path is then replaced with the metadata endpoint.
    auto url = tarnu::get_portal_api_url(shell::FrontendUrl{server.url("/", "localhost")});
    if (!url) return 1;
    url->set_path("/v1/user/metadata");

    // Ours: 50 tasks sharing one client on a runtime of `threads` threads.
    const int threads = argc > 3 ? std::atoi(argv[3]) : 4;
    double ours = 0;
    int failures = 0;
    {
        boost::asio::thread_pool pool(threads);
        platform::http::Client client(pool.get_executor());
        std::atomic<int> left{total};
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::future<int>> workers;
        for (int i = 0; i < in_flight; ++i)
            workers.push_back(boost::asio::co_spawn(pool, worker(client, *url, left), boost::asio::use_future));
        for (auto& w : workers) failures += w.get();
        // The time measured includes spawning the workers. The rate counts all requests, failed
        // ones included.
        ours = total / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    if (argc > 2 && std::string_view(argv[2]) == "ours") {
        fmt::print("portal request, {} in flight, {} requests: ours {:.0f} requests/s ({} failed)\n", in_flight, total,
                   ours, failures);
        // In "ours" mode the exit status reflects only our failures.
        return failures == 0 ? 0 : 1;
    }

    // The curl tool: the same requests from one config file.
    const auto cfg = std::filesystem::temp_directory_path() / ("tarnu-portal-bench-" + std::to_string(::getpid()) + ".cfg");
    {
        std::ofstream out(cfg);
        // The config makes curl silent apart from errors and uses POST with the same bearer token.
        // Each request gets its own url and output pair, with the output discarded.
        out << "silent\nshow-error\nrequest = \"POST\"\nheader = \"Authorization: Bearer bench-token\"\n";
        for (int i = 0; i < total; ++i) out << "url = \"" << url->buffer() << "\"\noutput = \"/dev/null\"\n";
    }
    // --parallel-max matches in_flight, so both sides keep up to 50 requests open at once.
    const std::string command = "curl --parallel --parallel-immediate --parallel-max " + std::to_string(in_flight) +
                                " --config " + cfg.string();
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    // curl's time also includes starting the process and reading its config file.
    const double theirs = total / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove(cfg);

    fmt::print("portal request, {} in flight, {} requests: ours {:.0f} requests/s ({} failed); curl {:.0f} requests/s (exit {})\n",
               in_flight, total, ours, failures, theirs, rc);
    // The exit status is non-zero if any of our requests failed or if curl ended with an error.
    return failures == 0 && rc == 0 ? 0 : 1;
}

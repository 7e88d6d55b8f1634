// The main window's start page: the host test, and the HEAD probe against loopback.
// Every probe goes through a proxy of the test's own (so even a request to a real
// domain name reaches loopback, and a request that should not be sent is seen).
#include "start_page.hpp"
#include "task_support.hpp"

#include <test_support/http_server.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;
// These domains go both to the host test and to the probe's environment. A host matches either
// domain itself or any sub-domain of it.
constexpr std::array<std::string_view, 2> domains{"quorvale.com", "quorvale.co.uk"};

TEST(StartPage, HostTest) {
    // Accepted cases: the domain itself, sub-domains at any depth, hosts in any letter case, any
    // port, and localhost with its sub-domains.
    for (const char* url : {"https://quorvale.com/", "https://portal.quorvale.com/x?y", "HTTPS://A.Portal.QUORVALE.CO.UK/",
                            "http://localhost:3000/", "http://dev.localhost/", "https://a.b.quorvale.co.uk:8443/"})
        EXPECT_TRUE(tarnu::start_page_host_allowed(url, domains)) << url;
    // Refused cases: a host that only ends with the domain's text, the domain followed by another
    // suffix, IP hosts in any spelling, schemes other than http(s), another top-level domain, a
    // bare "co.uk", and text that is not a URL or is empty.
    for (const char* url : {"https://xquorvale.com/", "https://quorvale.com.evil.example/", "http://127.0.0.1:3000/",
                            "http://[::1]:3000/", "http://0x7f000001/", "file:///home/user/start.html",
                            "mailto:user@quorvale.com", "https://quorvale.org/", "http://localhost.evil.example/",
                            "https://co.uk/", "not a url", ""})
        EXPECT_FALSE(tarnu::start_page_host_allowed(url, domains)) << url;
}

// Sends every probe through the test server for as long as the object lives. Both spellings of
// no_proxy are cleared so that no host bypasses the proxy. The destructor removes only http_proxy.
struct ProxyEnv {
    explicit ProxyEnv(const std::string& proxy) {
        ::setenv("http_proxy", proxy.c_str(), 1);
        ::unsetenv("no_proxy");
        ::unsetenv("NO_PROXY");
    }
    ~ProxyEnv() { ::unsetenv("http_proxy"); }
};

TEST(StartPage, ProbeDecidesBetweenTheConfiguredPageAndThePortal) {
    test_support::HttpServer server;
    // The status comes from the end of the path and defaults to 200. "/slow" answers after 6 s,
    // which is past the 5 s limit named in that case.
    auto answer = [](const test_support::Request& r) {
        test_support::Response res{200, ""};
        if (r.path.ends_with("/204")) res.status = 204;
        if (r.path.ends_with("/404")) res.status = 404;
        if (r.path.ends_with("/500")) res.status = 500;
        if (r.path.ends_with("/slow")) res.delay = 6s;
        return res;
    };
    server.handle_prefix("/", answer);
    server.handle_prefix("http://", answer);  // requests through the proxy
    ProxyEnv proxy(server.url("/"));
    const std::string local = "http://localhost:" + std::to_string(server.port());
    const shell::WindowUrl portal = shell::ExternalUrl{"https://portal.quorvale.com/"};

    struct Case {
        std::string name;
        std::optional<std::string> config;  // config.json content; nullopt: no file
        std::string expected;               // the start URL
        // The number of HEAD requests the server must see. It is 0 where the choice is made
        // without a probe.
        std::size_t requests;
    };
    // Only a 2xx answer keeps the configured page. 404, 500 and a slow answer fall back to the
    // portal after one probe. A refused host, a missing defaultLander, a missing file or
    // unreadable text fall back with no probe at all.
    const Case cases[] = {
        {"sub-domain answering 204", R"({"defaultLander":"http://app.quorvale.com/204"})", "http://app.quorvale.com/204", 1},
        {"404", R"({"defaultLander":"http://quorvale.com/404"})", "https://portal.quorvale.com/", 1},
        {"500", R"({"defaultLander":"http://www.quorvale.co.uk/500"})", "https://portal.quorvale.com/", 1},
        {"slower than 5 s", R"({"defaultLander":"http://slow.quorvale.com/slow"})", "https://portal.quorvale.com/", 1},
        {"localhost with a port", R"({"defaultLander":")" + local + R"(/ok"})", local + "/ok", 1},
        {"IP host", R"({"defaultLander":"http://127.0.0.1:)" + std::to_string(server.port()) + R"(/ok"})",
         "https://portal.quorvale.com/", 0},
        {"host only ending with the domain's text", R"({"defaultLander":"http://xquorvale.com/ok"})",
         "https://portal.quorvale.com/", 0},
        {"no start page", R"({"k":1})", "https://portal.quorvale.com/", 0},
        {"no configuration file", std::nullopt, "https://portal.quorvale.com/", 0},
        {"unreadable configuration", "\xff", "https://portal.quorvale.com/", 0},
    };
    boost::asio::thread_pool pool(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        // Each case gets its own directory, so one case's config.json cannot affect the next.
        const auto dir = core_test::fresh_dir("start");
        if (c.config) core_test::write_file(dir / "config.json", *c.config);
        tarnu::config::ConfigStore store;
        tarnu::StartPageEnv env{&store, core_test::env_for(dir, pool), platform::http::Client(pool.get_executor()), domains};
        // choose_start_url runs on the pool. core_test::run waits up to 30 s, which is enough for
        // the 6 s slow answer.
        auto start = core_test::run(pool, tarnu::choose_start_url(std::move(env), portal));
        ASSERT_TRUE(std::holds_alternative<shell::ExternalUrl>(start));
        EXPECT_EQ(std::get<shell::ExternalUrl>(start).url, c.expected);
        EXPECT_EQ(server.request_count(), c.requests);
        for (const auto& r : server.requests()) EXPECT_EQ(r.method, "HEAD");
        // When no file existed, choosing the start URL must leave config.json holding "{}".
        if (!c.config) {
            EXPECT_EQ(core_test::read_file(dir / "config.json"), "{}");
        }
    }
}

}  // namespace

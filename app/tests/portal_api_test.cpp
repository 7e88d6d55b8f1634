// The portal API client against a portal of the test's own on loopback: the API host,
// every reply form of the installation-ID fetch, the exact request, the state after
// each failure, and two racing calls.
#include "api.hpp"
#include "task_support.hpp"

#include <test_support/http_server.hpp>
#include <test_support/raw_server.hpp>

#include <gtest/gtest.h>

#include <future>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The expected result replaces the first host label with "api" and keeps scheme, port, path, query
// and fragment. A single-label host like localhost gains "api." in front, as in localhost:47613
// becoming api.localhost:47613.
TEST(PortalApiUrl, ReplacesTheFirstHostLabel) {
    const std::pair<std::string, std::string> good[] = {
        {"https://portal.quorvale.com/", "https://api.quorvale.com/"},
        {"http://localhost:47613/", "http://api.localhost:47613/"},
        {"https://a.b.c:8443/x?y=1#z", "https://api.b.c:8443/x?y=1#z"},
        {"https://portal.b/", "https://api.b/"},
    };
    for (const auto& [portal, api] : good) {
        auto got = tarnu::get_portal_api_url(shell::FrontendUrl{portal});
        ASSERT_TRUE(got) << portal << ": " << got.error().message();
        EXPECT_EQ(got->buffer(), api);
    }
    // Non-URL frontends, a URL without a host, and IP-literal hosts (IPv4 and bracketed IPv6) are
    // all expected to fail with error code 1.
    const std::pair<shell::FrontendDist, std::string> bad[] = {
        {shell::FrontendDist{}, "Configuration error: No frontend dist or unsupported frontend dist type"},
        {shell::FrontendDirectory{"/srv/site"}, "Configuration error: No frontend dist or unsupported frontend dist type"},
        {shell::FrontendFiles{{"a.html"}}, "Configuration error: No frontend dist or unsupported frontend dist type"},
        {shell::FrontendUrl{"file:///srv/site/index.html"}, "Configuration error: No host in URL"},
        {shell::FrontendUrl{"http://127.0.0.1:8080/"}, "Configuration error: Failed to set API host"},
        {shell::FrontendUrl{"http://[::1]:8080/"}, "Configuration error: Failed to set API host"},
    };
    for (const auto& [frontend, message] : bad) {
        auto got = tarnu::get_portal_api_url(frontend);
        ASSERT_FALSE(got) << message;
        EXPECT_EQ(got.error().code(), 1);
        EXPECT_EQ(got.error().message(), message);
    }
    // The expected text is the code followed by its reason phrase, or "<unknown status code>" when
    // none is known.
    EXPECT_EQ(tarnu::status_text(404), "404 Not Found");
    EXPECT_EQ(tarnu::status_text(599), "599 <unknown status code>");
}

// A store on a fresh directory holding `initial`, and a portal on loopback.
struct Fixture {
    // Four threads run the coroutines. The store lives as long as the fixture, so a later read
    // sees what an earlier call left in memory.
    boost::asio::thread_pool pool{4};
    fs::path dir = core_test::fresh_dir("portal");
    tarnu::config::ConfigStore store;

    // The frontend URL points at the loopback portal, which the API rule turns into
    // api.localhost:port, matching the Host header checked below.
    tarnu::PortalEnv env(std::uint16_t port) {
        return tarnu::PortalEnv{&store, core_test::env_for(dir, pool), platform::http::Client(pool.get_executor()),
                                shell::FrontendUrl{"http://localhost:" + std::to_string(port) + "/"}};
    }
    // Runs the coroutine to completion on the pool and returns its result to the test thread.
    std::expected<tarnu::config::TarnuConfig, tarnu::CommandError> fetch(std::uint16_t port, std::string token = "tok") {
        return core_test::run(pool, tarnu::get_or_create_tarnu_config(env(port), std::move(token)));
    }
    std::string file() { return core_test::read_file(dir / "config.json"); }
};

TEST(GetOrCreateTarnuConfig, EveryReplyForm) {
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::optional<std::string> id;  // on success
        std::string error;              // "" for success; else the exact message, or its prefix ending in "…"
    };
    const Case cases[] = {
        {"200 with an ID and other keys", 200, R"({"installation_id":"inst-42","extra":[1]})", "inst-42", ""},
        {"200 {}", 200, "{}", std::nullopt, ""},
        {"200 null ID", 200, R"({"installation_id":null})", std::nullopt, ""},
        {"401 with a message", 401, R"({"message":"Token is not active"})", {}, "API error: Token is not active"},
        {"404 with an empty message", 404, R"({"message":""})", {}, "API error: "},
        {"502 with HTML", 502, "<html><body>Bad gateway</body></html>", {},
         "API error: Failed to parse error response: 502 Bad Gateway"},
        {"599", 599, "oops", {}, "API error: Failed to parse error response: 599 <unknown status code>"},
        {"404 message not a text", 404, R"({"message":5})", {}, "API error: Failed to parse error response: 404 Not Found"},
        {"200 empty body", 200, "", {}, "API error: Failed to parse response: …"},
        {"200 ID not a text", 200, R"({"installation_id":7})", {}, "API error: Failed to parse response: …"},
        {"200 ID twice", 200, R"({"installation_id":"a","installation_id":"b"})", {}, "API error: Failed to parse response: …"},
    };
    // A config file without an installation ID but with an unrelated key, so success must both
    // fetch and keep k.
    const std::string initial = "{ \"k\": 1 }";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::HttpServer portal;
        // The handler captures the case by reference. That is sound because the portal is
        // destroyed at the end of each iteration. A body starting with "<" is served as HTML.
        portal.handle("/v1/user/metadata", [&](const test_support::Request&) {
            test_support::Response r{c.status, c.body};
            r.content_type = c.body.starts_with("<") ? "text/html" : "application/json";
            return r;
        });
        Fixture f;
        core_test::write_file(f.dir / "config.json", initial);
        core_test::LogCapture logs;
        auto got = f.fetch(portal.port());

        // The expected request is exactly one POST with an empty body and no content type. It
        // carries the API host and the bearer token.
        ASSERT_EQ(portal.request_count(), 1u);
        const auto req = portal.requests()[0];
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.target, "/v1/user/metadata");
        EXPECT_EQ(req.header("host"), "api.localhost:" + std::to_string(portal.port()));
        EXPECT_EQ(req.header("authorization"), "Bearer tok");
        EXPECT_EQ(req.body, "");
        EXPECT_EQ(req.header("content-type"), "");
        ASSERT_FALSE(logs.lines().empty());
        EXPECT_EQ(logs.lines()[0], "info tarnu_lib Installation ID not set, fetching from API");

        // What a later call finds in memory.
        auto memory = core_test::run(f.pool, [](tarnu::config::ConfigStore& s, tarnu::config::StoreEnv e)
                                                 -> shell::Task<tarnu::config::TarnuConfig> {
            auto guard = co_await s.get_config_instance(std::move(e));
            co_return (*guard)->config;
        }(f.store, core_test::env_for(f.dir, f.pool)));
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(got->installation_id, c.id);
            // The unrelated key survives in web, and the file is rewritten as the config's JSON
            // indented by two.
            EXPECT_EQ(got->web, json({{"k", 1}}));
            EXPECT_EQ(memory, *got);
            EXPECT_EQ(f.file(), tarnu::config::to_json(*got).dump(2));
        } else {
            ASSERT_FALSE(got);
            // Code 3 marks every API error here, whatever the reply form.
            EXPECT_EQ(got.error().code(), 3);
            if (c.error.ends_with("…")) {
                // std::string("…").size() is the ellipsis's byte length in UTF-8 (three), so only
                // the real prefix is compared.
                const auto prefix = c.error.substr(0, c.error.size() - std::string("…").size());
                EXPECT_TRUE(got.error().message().starts_with(prefix)) << got.error().message();
                EXPECT_GT(got.error().message().size(), prefix.size()) << "the client's text follows";
            } else {
                EXPECT_EQ(got.error().message(), c.error);
            }
            // After any failure the ID stays unset in memory and the file keeps its exact starting
            // text.
            EXPECT_EQ(memory.installation_id, std::nullopt);
            EXPECT_EQ(f.file(), initial) << "the file is untouched after a failure";
        }
    }
}

TEST(GetOrCreateTarnuConfig, TransportFailuresAreApiErrorsWithTheClientsText) {
    // One server sends no reply at all, and the other promises 50 body bytes but sends far fewer.
    test_support::RawServer closes("");                                        // no reply at all
    test_support::RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"inst");  // body cut short
    test_support::HttpServer portal;
    const std::pair<std::uint16_t, std::string> cases[] = {
        {closes.port(), "API error: "},
        {cut.port(), "API error: Failed to parse response: "},
    };
    for (const auto& [port, prefix] : cases) {
        Fixture f;
        auto got = f.fetch(port);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().code(), 3);
        EXPECT_TRUE(got.error().message().starts_with(prefix)) << got.error().message();
        EXPECT_GT(got.error().message().size(), prefix.size());
        // No file was written beforehand, and the test expects "{}" in it after the failure.
        EXPECT_EQ(f.file(), "{}");
    }
    // A token that cannot stand in a header never reaches the wire.
    for (std::string token : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
        Fixture f;
        auto got = f.fetch(portal.port(), token);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().code(), 3);
        EXPECT_NE(got.error().message().find("Authorization"), std::string::npos) << got.error().message();
    }
    EXPECT_EQ(portal.request_count(), 0u);
}

TEST(GetOrCreateTarnuConfig, AStoredIdIsReturnedWithoutARequestLogOrWrite) {
    test_support::HttpServer portal;
    Fixture f;
    // The stored key is installationId. The doubled space checks that the file is left
    // byte-for-byte as written.
    const std::string initial = "{\"installationId\":\"known\",  \"k\":true}";
    core_test::write_file(f.dir / "config.json", initial);
    core_test::LogCapture logs;
    auto got = f.fetch(portal.port());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->installation_id, "known");
    EXPECT_EQ(portal.request_count(), 0u);
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_EQ(f.file(), initial);
}

TEST(GetOrCreateTarnuConfig, TwoRacingCallsSendOneRequest) {
    test_support::HttpServer portal;
    portal.handle("/v1/user/metadata", [](const test_support::Request&) {
        test_support::Response r{200, R"({"installation_id":"once"})"};
        // The delay keeps the first request in flight while the second call starts. The single
        // request counted below shows the second call waits for that result rather than sending
        // its own.
        r.delay = 300ms;
        return r;
    });
    Fixture f;
    // Both calls are spawned on the pool with futures, and get() blocks the test thread until each
    // finishes.
    auto a = boost::asio::co_spawn(f.pool, tarnu::get_or_create_tarnu_config(f.env(portal.port()), ""), boost::asio::use_future);
    auto b = boost::asio::co_spawn(f.pool, tarnu::get_or_create_tarnu_config(f.env(portal.port()), ""), boost::asio::use_future);
    auto ra = a.get(), rb = b.get();
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ra->installation_id, "once");
    EXPECT_EQ(rb->installation_id, "once");
    ASSERT_EQ(portal.request_count(), 1u);
    // An empty token: "Bearer " and nothing after it (the server trims the blank).
    EXPECT_EQ(portal.requests()[0].header("authorization"), "Bearer");
}

TEST(GetOrCreateTarnuConfig, NoConfigurationIsAnInstallationError) {
    test_support::HttpServer portal;
    Fixture f;
    auto env = f.env(portal.port());
    // Replaces the directory lookup with one that always fails, so the store cannot be opened.
    env.store_env.config_dir = []() -> std::expected<fs::path, std::string> { return std::unexpected(std::string("none")); };
    auto got = core_test::run(f.pool, tarnu::get_or_create_tarnu_config(env, "tok"));
    ASSERT_FALSE(got);
    // The failure maps to code 4, and no request is sent.
    EXPECT_EQ(got.error().to_json().dump(), R"({"code":4,"message":"Installation error: Failed to get config instance"})");
    EXPECT_EQ(portal.request_count(), 0u);
}

}  // namespace

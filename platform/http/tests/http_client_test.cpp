// The HTTP layer against loopback servers: request forms on the wire, replies of
// every status, transport failures, redirects, proxies, many requests in flight on
// one runtime thread, and teardown with requests still open.
#include <platform/http.hpp>
#include <test_support/http_server.hpp>
#include <test_support/raw_server.hpp>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <cstdlib>
#include <future>

namespace {

namespace asio = boost::asio;
namespace http = platform::http;
using namespace std::chrono_literals;
using Result = std::expected<http::Response, http::Error>;

// Sends on `pool` and waits for the answer from the test thread.
Result send(asio::thread_pool& pool, http::Request request) {
    // Builds the client on the coroutine's own executor, so the request runs on the pool and never
    // on the test thread.
    auto task = [](http::Request r) -> asio::awaitable<Result> {
        http::Client client(co_await asio::this_coro::executor);
        co_return co_await client.send(std::move(r));
    };
    // use_future lets the test thread block on the result; an exception thrown inside the
    // coroutine comes back through future.get().
    auto future = asio::co_spawn(pool, task(std::move(request)), asio::use_future);
    // A hung request throws and fails the test instead of stalling the whole run.
    if (future.wait_for(20s) != std::future_status::ready) throw std::runtime_error("no answer in 20 s");
    return future.get();
}

// Checks the wire form of GET, HEAD, POST with and without a body, and PUT, together with status,
// reason, reply header and binary body coming back.
TEST(HttpClient, SendsEachRequestFormAsGiven) {
    test_support::HttpServer server;
    server.handle("/echo", [](const test_support::Request&) {
        // The explicit length 4 keeps the NUL byte; the C-string constructor would stop at it and
        // yield just "a".
        test_support::Response r{201, std::string("a\0b\xff", 4)};
        r.headers.emplace_back("X-Reply", "yes");
        return r;
    });
    asio::thread_pool pool(2);
    struct Case {
        http::Request request;
        std::string content_type;  // as the server saw it
        std::string body;          // as the server saw it
        std::string reply_body;
    };
    const std::string binary("a\0b\xff", 4);
    // HEAD expects an empty reply body even though the handler returns the binary one, because a
    // HEAD reply carries no body. An empty content_type means the server saw no Content-Type, so
    // the client must add none of its own.
    const Case cases[] = {
        {{.method = "GET", .url = server.url("/echo"), .headers = {{"Accept", "application/json"}}}, "", "", binary},
        {{.method = "HEAD", .url = server.url("/echo")}, "", "", ""},
        {{.method = "POST", .url = server.url("/echo"), .headers = {{"Authorization", "Bearer t"}}}, "", "", binary},
        {{.method = "POST", .url = server.url("/echo"), .headers = {{"Content-Type", "application/json"}},
          .body = R"({"a":1})"}, "application/json", R"({"a":1})", binary},
        {{.method = "PUT", .url = server.url("/echo"), .body = "x"}, "", "x", binary},
    };
    for (const auto& c : cases) {
        // Clears the log so request_count and requests().at(0) describe only this case.
        server.clear_requests();
        auto got = send(pool, c.request);
        ASSERT_TRUE(got) << c.request.method << ": " << got.error().message;
        EXPECT_EQ(got->head.status, 201);
        EXPECT_EQ(got->head.reason, "Created");
        // The reply sent "X-Reply" and the lookup uses "x-reply", so the test expects header names
        // to match regardless of case.
        EXPECT_EQ(got->head.header("x-reply"), "yes");
        EXPECT_EQ(got->body, c.reply_body) << c.request.method;
        ASSERT_EQ(server.request_count(), 1u);
        const auto seen = server.requests().at(0);
        EXPECT_EQ(seen.method, c.request.method);
        EXPECT_EQ(seen.path, "/echo");
        EXPECT_EQ(seen.header("content-type"), c.content_type) << c.request.method;
        EXPECT_EQ(seen.body, c.body);
        for (const auto& [name, value] : c.request.headers) EXPECT_EQ(seen.header(name), value);
        // A POST with no body must still state Content-Length 0 rather than leave the length open.
        if (c.request.method == "POST" && c.request.body.empty()) {
            EXPECT_EQ(seen.header("content-length"), "0");
        }
    }
}

// Error statuses, including 599, which has no standard phrase, must arrive as successful Results
// rather than as Errors.
TEST(HttpClient, EveryStatusIsAReplyWithItsReasonPhrase) {
    test_support::HttpServer server;
    for (int status : {404, 500, 502, 599})
        server.handle("/" + std::to_string(status), [status](const test_support::Request&) {
            return test_support::Response{status, "<html>oops</html>"};
        });
    server.handle("/204", [](const test_support::Request&) { return test_support::Response{204, ""}; });
    asio::thread_pool pool(1);
    for (int status : {404, 500, 502, 599}) {
        auto got = send(pool, {.method = "POST", .url = server.url("/" + std::to_string(status))});
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->head.status, status);
        EXPECT_EQ(got->body, "<html>oops</html>");
    }
    // No method is given here, so this request uses the Request's default method and reads the
    // reason phrase the client reports for 404.
    auto not_found = send(pool, {.url = server.url("/404")});
    ASSERT_TRUE(not_found);
    EXPECT_EQ(not_found->head.reason, "Not Found");
    auto no_content = send(pool, {.method = "HEAD", .url = server.url("/204")});
    ASSERT_TRUE(no_content);
    EXPECT_EQ(no_content->head.status, 204);

    // standard_reason maps known codes to their phrases and gives an empty string for unknown ones
    // such as 599 and 0.
    EXPECT_EQ(http::standard_reason(404), "Not Found");
    EXPECT_EQ(http::standard_reason(500), "Internal Server Error");
    EXPECT_EQ(http::standard_reason(502), "Bad Gateway");
    EXPECT_EQ(http::standard_reason(599), "");
    EXPECT_EQ(http::standard_reason(0), "");
}

// Each transport failure must be an Error with readable text. The Error keeps the reply head only
// when one arrived.
TEST(HttpClient, TransportFailuresCarryTheClientsText) {
    test_support::HttpServer server;
    server.handle("/slow", [](const test_support::Request&) {
        test_support::Response r{200, "late"};
        r.delay = 3s;
        return r;
    });
    // An empty script means the raw server closes the connection without sending a byte.
    test_support::RawServer silent("");  // closes without a reply
    // The head promises 100 body bytes but only the 7 of "partial" follow, so reading the body has
    // to fail after the head has been parsed.
    test_support::RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
    // The server in the inner block is destroyed at once, leaving a port where nothing listens, so
    // the connection is refused.
    std::uint16_t closed_port = 0;
    {
        test_support::HttpServer gone;
        closed_port = gone.port();
    }
    asio::thread_pool pool(1);

    auto refused = send(pool, {.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/"});
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().head);
    // Searching for "onnect" accepts "Connect" as well as "connect" in the client's text.
    EXPECT_NE(refused.error().message.find("onnect"), std::string::npos) << refused.error().message;

    // The handler waits 3 s and the request allows 200 ms, so the timeout must fire first; "imed
    // out" accepts either capitalisation.
    auto timed_out = send(pool, {.url = server.url("/slow"), .timeout = 200ms});
    ASSERT_FALSE(timed_out);
    EXPECT_NE(timed_out.error().message.find("imed out"), std::string::npos) << timed_out.error().message;

    auto empty = send(pool, {.method = "POST", .url = silent.url()});
    ASSERT_FALSE(empty);
    EXPECT_FALSE(empty.error().head);
    EXPECT_FALSE(empty.error().message.empty());

    // The head arrived, the body did not: the failure keeps the head.
    auto partial = send(pool, {.url = cut.url()});
    ASSERT_FALSE(partial);
    ASSERT_TRUE(partial.error().head);
    EXPECT_EQ(partial.error().head->status, 200);

    // A file: URL is not something the client sends, and it must report this as an Error rather
    // than throw.
    auto scheme = send(pool, {.url = "file:///etc/hostname"});
    ASSERT_FALSE(scheme);
    EXPECT_FALSE(scheme.error().message.empty());
}

// Header values with CR, LF or NUL, a header name with a space, and a method with a space must
// each be rejected.
TEST(HttpClient, RefusesHeaderInjectionBeforeAnythingIsSent) {
    test_support::HttpServer server;
    asio::thread_pool pool(1);
    // Covers CR LF, a lone LF, a lone CR and an embedded NUL, the last built with an explicit
    // length of 3.
    for (std::string value : {std::string("a\r\nX-Evil: 1"), std::string("a\nb"), std::string("a\rb"),
                              std::string("a\0b", 3)}) {
        auto got = send(pool, {.method = "POST", .url = server.url("/"), .headers = {{"Authorization", value}}});
        ASSERT_FALSE(got);
        EXPECT_NE(got.error().message.find("Authorization"), std::string::npos) << got.error().message;
        // The message names the offending header but must not echo the value it refused.
        EXPECT_EQ(got.error().message.find(value), std::string::npos) << "the value must not be quoted";
    }
    EXPECT_FALSE(send(pool, {.url = server.url("/"), .headers = {{"Bad Name", "x"}}}));
    EXPECT_FALSE(send(pool, {.method = "GE T", .url = server.url("/")}));
    // Zero requests at the server proves the checks run before any connection is made.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, RedirectsAreFollowedOnlyWhenAsked) {
    test_support::HttpServer server;
    server.handle("/old", [](const test_support::Request&) {
        test_support::Response r{302, ""};
        r.headers.emplace_back("Location", "/new");
        return r;
    });
    server.handle("/new", [](const test_support::Request&) { return test_support::Response{200, "here"}; });
    asio::thread_pool pool(1);
    // Without follow_redirects the 302 is the reply itself.
    auto plain = send(pool, {.url = server.url("/old")});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->head.status, 302);
    // With follow_redirects the relative Location "/new" is resolved against the request URL and
    // the final 200 is returned.
    auto followed = send(pool, {.url = server.url("/old"), .follow_redirects = true});
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->head.status, 200);
    EXPECT_EQ(followed->body, "here");
}

TEST(HttpClient, UsesTheProxyFromTheEnvironmentOrTheRequest) {
    test_support::HttpServer proxy;
    proxy.handle_prefix("http://", [](const test_support::Request&) { return test_support::Response{200, "via"}; });
    asio::thread_pool pool(1);

    ::setenv("http_proxy", proxy.url("/").c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    // The host lies under the reserved .test domain, so an answer can only have come through the
    // proxy. no_proxy and NO_PROXY were unset so that no exclusion applies.
    auto from_env = send(pool, {.url = "http://portal.example.test/a?b=1"});
    ::unsetenv("http_proxy");
    ASSERT_TRUE(from_env) << from_env.error().message;
    EXPECT_EQ(from_env->body, "via");

    // No environment proxy is set any more, so only the request's own proxy field can route this
    // one.
    auto given = send(pool, {.url = "http://other.example.test/c", .proxy = proxy.url("/")});
    ASSERT_TRUE(given) << given.error().message;
    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 2u);
    // The proxy must see the full URL, query included, as the request target.
    EXPECT_EQ(seen[0].target, "http://portal.example.test/a?b=1");
    EXPECT_EQ(seen[1].target, "http://other.example.test/c");
}

// Checks that on_head fires once before any on_data, that Content-Length is reported, and that the
// body is still assembled when on_data is set.
TEST(HttpClient, ReportsTheHeadThenEachChunk) {
    test_support::HttpServer server;
    const std::string big(200'000, 'z');
    server.handle("/big", [&](const test_support::Request&) { return test_support::Response{200, big}; });
    asio::thread_pool pool(1);
    std::vector<std::string> events;
    std::size_t received = 0;
    std::optional<std::uint64_t> length;
    http::Request r{.url = server.url("/big")};
    r.on_head = [&](const http::Head& h) {
        events.push_back("head " + std::to_string(h.status));
        length = h.content_length;
    };
    r.on_data = [&](std::string_view chunk) {
        // Consecutive chunks collapse into a single "data" event, so the expected sequence {"head
        // 200", "data"} holds however many chunks arrive.
        if (events.back() != "data") events.push_back("data");
        received += chunk.size();
    };
    auto got = send(pool, r);
    ASSERT_TRUE(got);
    EXPECT_EQ(events, (std::vector<std::string>{"head 200", "data"}));
    EXPECT_EQ(length, big.size());
    EXPECT_EQ(received, big.size());
    EXPECT_EQ(got->body, big);
}

// Fifty requests, each answered only after 1.5 s, share one pool thread, so the client must wait
// for replies without blocking that thread.
TEST(HttpClient, ManyRequestsInFlightLeaveTheRuntimeThreadFree) {
    test_support::HttpServer server;
    server.handle("/wait", [](const test_support::Request&) {
        test_support::Response r{200, "done"};
        r.delay = 1500ms;
        return r;
    });
    asio::thread_pool pool(1);  // one runtime thread for everything
    constexpr int n = 50;
    std::atomic<int> answered{0}, ok{0};
    for (int i = 0; i < n; ++i) {
        // No captures: the coroutine outlives this loop's lambda object.
        auto task = [](std::string url, std::atomic<int>& good, std::atomic<int>& done) -> asio::awaitable<void> {
            http::Client client(co_await asio::this_coro::executor);
            http::Request request{.method = "POST", .url = url};  // named: see DESIGN.md on g++ 12
            auto r = co_await client.send(std::move(request));
            if (r && r->body == "done") ++good;
            ++done;
        };
        asio::co_spawn(pool, task(server.url("/wait", "api.localhost"), ok, answered), asio::detached);
    }
    // All of them reach the server before the first is answered...
    ASSERT_TRUE(server.wait_for_requests(n, 10s)) << server.request_count();
    // No request has been answered yet, which confirms that all fifty were in flight at once.
    EXPECT_EQ(answered.load(), 0);
    // ...and the runtime thread still runs other work meanwhile.
    std::promise<void> ran;
    // Work posted to the single pool thread must run within 1 s while the fifty requests are still
    // waiting.
    asio::post(pool, [&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(1s), std::future_status::ready);
    // Polls for at most 200 × 50 ms = 10 s for every answer to come in.
    for (int i = 0; i < 200 && answered.load() < n; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ok.load(), n);
}

// Destroying the pool while requests wait must destroy their coroutines without resuming them.
TEST(HttpClient, TeardownWithRequestsInFlightDropsThem) {
    test_support::HttpServer server;
    server.handle("/never", [](const test_support::Request&) {
        test_support::Response r{200, ""};
        r.delay = 10s;
        return r;
    });
    // Each task keeps a copy of this pointer in its coroutine frame, so use_count counts the
    // frames still alive.
    auto frame_alive = std::make_shared<int>(0);
    {
        asio::thread_pool pool(2);
        for (int i = 0; i < 5; ++i) {
            auto task = [](std::shared_ptr<int> keep, std::string url) -> asio::awaitable<void> {
                http::Client client(co_await asio::this_coro::executor);
                http::Request request{.url = url};
                co_await client.send(std::move(request));
                *keep = 1;  // never reached
            };
            asio::co_spawn(pool, task(frame_alive, server.url("/never")), asio::detached);
        }
        // All five requests have reached the server, so all five tasks are suspended inside send.
        ASSERT_TRUE(server.wait_for_requests(5, 5s));
        // stop then join, and then the pool's destruction at the end of the block, release the
        // suspended frames.
        pool.stop();
        pool.join();
    }
    // Every awaiting task was destroyed with the context, none resumed.
    EXPECT_EQ(frame_alive.use_count(), 1);
    EXPECT_EQ(*frame_alive, 0);
}

}  // namespace

// The opener under this build's compiled tables: a page on an admitted origin may open
// the URLs of the opener's scope and nothing else, and may not call `open_path` or
// `exit`. The opener runs over a recording backend, so nothing real is launched.
#include "opener/opener_backend.hpp"

#include <tarnu/context.hpp>
#include <test_support/http_server.hpp>

#include <shell/app.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* page = R"HTML(<!doctype html>
<html><head><title>opener</title></head><body><script>
window.addEventListener("load", async function () {
  const calls = [["plugin:opener|open_url", { url: "https://example.org/" }],
                 ["plugin:opener|open_url", { url: "mailto:a@example.org" }],
                 ["plugin:opener|open_url", { url: "file:///etc/passwd" }],
                 ["plugin:opener|open_url", { url: "javascript:alert(1)" }],
                 ["plugin:opener|open_path", { path: "/etc/passwd" }],
                 ["plugin:process|exit", { code: 3 }]];
  const results = [];
  for (const [cmd, args] of calls) {
    try { results.push({ ok: true, value: await window.__TAURI_INTERNALS__.invoke(cmd, args) }); }
    catch (e) { results.push({ ok: false, value: e }); }
  }
  await fetch("/report", { method: "POST", body: JSON.stringify(results) });
});
</script></body></html>)HTML";

struct Recording final : shell::detail::OpenerBackend {
    std::mutex mutex;
    std::vector<std::string> urls;
    std::expected<void, std::string> open_url(const std::string& url) override {
        std::lock_guard lock(mutex);
        urls.push_back(url);
        return {};
    }
    std::expected<void, std::string> reveal(std::span<const std::filesystem::path>) override { return {}; }
};

shell::Task<void> open_main(shell::AppHandle app, std::string url) {
    shell::WindowConfig config;
    config.label = "main";
    config.title = "opener";
    config.url = shell::ExternalUrl{std::move(url)};
    auto create = app.create_window(std::move(config));
    auto window = co_await std::move(create);
    if (!window) {
        ADD_FAILURE() << window.error();
        app.exit(3);
    }
}

shell::Task<void> deadline(shell::AppHandle app) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 60s);
    co_await timer.async_wait(boost::asio::use_awaitable);
    app.exit(2);
}

TEST(OpenerScopeUi, CompiledScopeAdmitsItsSchemesOnly) {
    test_support::HttpServer server;
    std::mutex mutex;
    json report;
    std::optional<shell::AppHandle> handle;
    server.handle("/opener.html", [](const test_support::Request&) {
        return test_support::Response{.status = 200, .body = page, .content_type = "text/html; charset=utf-8"};
    });
    server.handle("/report", [&](const test_support::Request& req) {
        std::lock_guard lock(mutex);
        report = json::parse(req.body, nullptr, false);
        if (handle) handle->exit(0);
        return test_support::Response{};
    });

    auto opener = std::make_shared<Recording>();
    shell::Builder builder;
    builder.plugin(shell::detail::opener_plugin(opener));
    builder.setup([&](shell::AppHandle app) -> std::expected<void, std::string> {
        shell::spawn(app.executor(), open_main(app, server.url("/opener.html", "localhost")), "open main");
        shell::spawn(app.executor(), deadline(app), "deadline");
        return {};
    });
    auto context = tarnu::build_context();
    ASSERT_TRUE(context) << context.error();
    auto app = builder.build(std::move(*context));
    ASSERT_TRUE(app) << app.error();
    {
        std::lock_guard lock(mutex);
        handle = app->handle();
    }
    auto code = app->run();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0) << "the page did not report";

    std::lock_guard lock(mutex);
    handle.reset();
    const json expected = {
        {{"ok", true}, {"value", nullptr}},
        {{"ok", true}, {"value", nullptr}},
        {{"ok", false}, {"value", "Not allowed to open url file:///etc/passwd"}},
        {{"ok", false}, {"value", "Not allowed to open url javascript:alert(1)"}},
        {{"ok", false}, {"value", "Command plugin:opener|open_path not allowed by ACL"}},
        {{"ok", false}, {"value", "Command plugin:process|exit not allowed by ACL"}},
    };
    EXPECT_EQ(report, expected);
    EXPECT_EQ(opener->urls, (std::vector<std::string>{"https://example.org/", "mailto:a@example.org"}));
}

}  // namespace

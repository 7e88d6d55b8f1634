// The access check seen from real pages in the real web view, with this build's
// tables: window "main" on an admitted origin (http://localhost) may call what the
// capability grants; the same page in another window, and window "main" after it
// navigated to a refused origin (an IP address), are refused, and the refused
// commands' bodies never run.
#include <tarnu/context.hpp>
#include <test_support/http_server.hpp>

#include <shell/app.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Calls each command, then posts what came back and moves on to `next`, if given.
constexpr const char* page = R"HTML(<!doctype html>
<html><head><title>acl</title></head><body><script>
window.addEventListener("load", async function () {
  const calls = ["plugin:app|name", "plugin:tarnuextra|device_info", "plugin:tarnuextra|get_insets",
                 "get_mac_addresses"];
  const results = {};
  for (const cmd of calls) {
    try { results[cmd] = { ok: true, value: await window.__TAURI_INTERNALS__.invoke(cmd, {}) }; }
    catch (e) { results[cmd] = { ok: false, value: e }; }
  }
  const label = window.__TAURI_INTERNALS__.metadata.currentWindow.label;
  await fetch("/report", { method: "POST", body: JSON.stringify({ label, href: location.href, results }) });
  const next = new URLSearchParams(location.search).get("next");
  if (next) location.href = next;
});
</script></body></html>)HTML";

// Counts how often each command body actually ran. The counters are atomic because the handlers
// and the final checks need not run on the same thread.
struct Runs {
    std::atomic<int> device_info{0}, get_insets{0}, core{0};
};

// If window creation fails, the test fails and the app exits with 3, so the exit-code check fails
// as well.
shell::Task<void> open(shell::AppHandle app, std::string label, std::string url) {
    shell::WindowConfig config;
    config.label = std::move(label);
    config.title = "acl";
    config.url = shell::ExternalUrl{std::move(url)};
    auto create = app.create_window(std::move(config));
    auto window = co_await std::move(create);
    if (!window) {
        ADD_FAILURE() << window.error();
        app.exit(3);
    }
}

// Caps the run at 60 s. Exit code 2 means not every page reported in time.
shell::Task<void> deadline(shell::AppHandle app) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 60s);
    co_await timer.async_wait(boost::asio::use_awaitable);
    app.exit(2);
}

TEST(AccessControlUi, OnlyTheAdmittedWindowAndOriginGetThroughAndRefusedBodiesNeverRun) {
    test_support::HttpServer server;
    std::mutex mutex;
    std::vector<json> reports;
    std::optional<shell::AppHandle> handle;
    server.handle("/acl.html", [](const test_support::Request&) {
        test_support::Response r;
        r.content_type = "text/html; charset=utf-8";
        r.body = page;
        return r;
    });
    // Called on the server's side for each report. It exits with 0 once three reports are in: main
    // on the admitted origin, other on the admitted origin, and main after it moved to the refused
    // origin.
    server.handle("/report", [&](const test_support::Request& req) {
        std::lock_guard lock(mutex);
        reports.push_back(json::parse(req.body, nullptr, false));
        // The handle is set under the same mutex. If the third report came before it was set, no
        // exit happens here and the deadline ends the run.
        if (reports.size() == 3 && handle) handle->exit(0);
        return test_support::Response{};
    });
    // One server under two host names gives the same page two origins.
    const std::string admitted = server.url("/acl.html", "localhost");
    const std::string refused = server.url("/acl.html", "127.0.0.1");

    Runs runs;
    shell::Builder builder;
    // A stand-in for the plug-in that counts its bodies.
    builder.plugin({"tarnuextra", nullptr, [&runs](shell::Invoke& inv) {
                        if (inv.plugin_command() == "device_info") ++runs.device_info;
                        else if (inv.plugin_command() == "get_insets") ++runs.get_insets;
                        else return false;
                        inv.resolver.resolve("ran");
                        return true;
                    }});
    // The core handler takes only get_mac_addresses. It counts the run and resolves with ["ran"].
    builder.invoke_handler([&runs](shell::Invoke& inv) {
        if (inv.command != "get_mac_addresses") return false;
        ++runs.core;
        inv.resolver.resolve(json::array({"ran"}));
        return true;
    });
    builder.setup([&](shell::AppHandle app) -> std::expected<void, std::string> {
        // main loads the admitted page with next set to the refused URL. After its first report it
        // navigates there and reports a second time.
        shell::spawn(app.executor(), open(app, "main", admitted + "?next=" + refused), "open main");
        shell::spawn(app.executor(), open(app, "other", admitted), "open other");
        shell::spawn(app.executor(), deadline(app), "deadline");
        return {};
    });
    auto context = tarnu::build_context();
    ASSERT_TRUE(context) << context.error();
    auto app = builder.build(std::move(*context));
    ASSERT_TRUE(app) << app.error();
    {
        // The handle is set under the mutex the report handler reads it under.
        std::lock_guard lock(mutex);
        handle = app->handle();
    }
    auto code = app->run();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0) << "the pages did not all report";

    std::lock_guard lock(mutex);
    // This is the shape the page records for a refused call: ok false and the refusal text as the
    // value.
    const auto refusal = [](const char* cmd) {
        return json{{"ok", false}, {"value", std::string("Command ") + cmd + " not allowed by ACL"}};
    };
    const json all_refused = {
        {"plugin:app|name", refusal("plugin:app|name")},
        {"plugin:tarnuextra|device_info", refusal("plugin:tarnuextra|device_info")},
        {"plugin:tarnuextra|get_insets", refusal("plugin:tarnuextra|get_insets")},
        {"get_mac_addresses", refusal("get_mac_addresses")},
    };
    int seen = 0;
    for (const auto& r : reports) {
        ASSERT_TRUE(r.is_object());
        const std::string label = r.value("label", ""), href = r.value("href", "");
        SCOPED_TRACE(label + " " + href);
        // starts_with is needed because main's admitted URL carries the ?next= query.
        if (label == "main" && href.starts_with(admitted)) {
            // Even in main on the admitted origin, get_insets is refused. The app name call
            // answers "Tarnu".
            EXPECT_EQ(r["results"], (json{
                                        {"plugin:app|name", {{"ok", true}, {"value", "Tarnu"}}},
                                        {"plugin:tarnuextra|device_info", {{"ok", true}, {"value", "ran"}}},
                                        {"plugin:tarnuextra|get_insets", refusal("plugin:tarnuextra|get_insets")},
                                        {"get_mac_addresses", {{"ok", true}, {"value", {"ran"}}}},
                                    }));
            // Each expected report sets its own bit, so 7 means all three came and each was
            // recognized.
            seen |= 1;
        } else if (label == "other" && href == admitted) {
            EXPECT_EQ(r["results"], all_refused);
            seen |= 2;
        } else if (label == "main" && href == refused) {
            EXPECT_EQ(r["results"], all_refused);
            seen |= 4;
        } else {
            ADD_FAILURE() << "unexpected report " << r.dump();
        }
    }
    EXPECT_EQ(seen, 7);
    // Only the one admitted page ran a body; get_insets never ran.
    EXPECT_EQ(runs.device_info.load(), 1);
    // Any count above one would mean a refused call still ran its body.
    EXPECT_EQ(runs.core.load(), 1);
    EXPECT_EQ(runs.get_insets.load(), 0);
}

}  // namespace

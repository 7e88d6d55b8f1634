// The application as started: window "main" on the (loopback) portal with its two
// initialisation scripts, seen from the page and through the shell's window query.
#include "run.hpp"
#include "scripts.hpp"
#include "task_support.hpp"

#include <tarnu/context.hpp>
#include <test_support/http_server.hpp>

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <optional>

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The page's own scripts record what they see; the load handler posts it back.
std::string portal_page() {
    // The first inline script runs before any other page script, so it records what the
    // initialisation scripts had already set up. The page then embeds the spinner script again,
    // and the test still expects a single #spinner-wrapper while the page is interactive.
    // setTimeout(0) defers the final checks until after the load handlers, by which point the
    // wrapper is expected to be gone.
    return R"HTML(<!doctype html>
<html><head><title>portal</title>
<script>
  window.seen = {
    setInsetsBeforePage: typeof window.setInsets === "function",
    spinnerFlagBeforePage: window.spinnerOverlayInitialized === true
  };
</script>
<script>)HTML" + tarnu::spinner_overlay_script() +
           R"HTML(</script>
</head><body><p>portal</p>
<script>
  document.addEventListener("readystatechange", function () {
    if (document.readyState === "interactive")
      seen.wrappersWhileLoading = document.querySelectorAll("#spinner-wrapper").length;
  });
  window.addEventListener("load", function () {
    setTimeout(function () {
      var root = document.documentElement.style;
      seen.insets = ["top", "right", "bottom", "left"].map(function (edge) {
        return root.getPropertyValue("--safe-area-inset-" + edge);
      });
      seen.wrapperAfterComplete = document.getElementById("spinner-wrapper") !== null;
      fetch("/report", { method: "POST", body: JSON.stringify(seen) });
    }, 0);
  });
</script></body></html>)HTML";
}

// Shared by the server thread, which stores the page report, and the application task, which
// stores the window info or an error; every access holds mutex.
struct Seen {
    std::mutex mutex;
    std::optional<json> page;
    std::optional<shell::WindowInfo> window;
    std::string error;
};

// Runs on the application's executor. It exits with 0 whether or not the window query succeeds, so
// a zero exit code from run means the page did report.
shell::Task<void> query_and_quit(shell::AppHandle app, Seen& seen) {
    auto window = app.get_window("main");
    if (window) {
        auto query = window->info();
        auto info = co_await std::move(query);
        std::lock_guard lock(seen.mutex);
        if (info) seen.window = *info; else seen.error = info.error();
    } else {
        std::lock_guard lock(seen.mutex);
        seen.error = "no window main";
    }
    app.exit(0);
}

TEST(MainWindow, OpensOnThePortalWithBothInitScripts) {
    test_support::HttpServer portal(TARNU_TEST_PORTAL_PORT);
    Seen seen;
    std::optional<shell::AppHandle> handle;
    std::mutex handle_mutex;

    // The window is expected to open on this root URL of the loopback portal.
    portal.handle("/", [](const test_support::Request&) {
        test_support::Response r;
        r.content_type = "text/html; charset=utf-8";
        r.body = portal_page();
        return r;
    });
    // Runs on the server thread after the page has loaded. Parsing without exceptions turns a
    // malformed body into a discarded value, which fails the is_object check later. It then starts
    // the window query on the application's executor.
    portal.handle("/report", [&](const test_support::Request& req) {
        {
            std::lock_guard lock(seen.mutex);
            seen.page = json::parse(req.body, nullptr, false);
        }
        std::lock_guard lock(handle_mutex);
        shell::spawn(handle->executor(), query_and_quit(*handle, seen), "query window");
        return test_support::Response{};
    });

    auto context = tarnu::build_context();
    ASSERT_TRUE(context) << context.error();
    auto builder = tarnu::make_builder();
    auto app = builder.build(std::move(*context));
    ASSERT_TRUE(app) << app.error();
    {
        std::lock_guard lock(handle_mutex);
        // Set under handle_mutex before run starts, so the report handler, which can only fire
        // once the page is running, always finds it.
        handle = app->handle();
    }
    core_test::exit_after(app->handle(), 60s);

    auto ran = app->run();
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_EQ(*ran, 0) << "the page never reported";

    // run has returned, so both the report and the window query have finished or never will.
    std::lock_guard lock(seen.mutex);
    ASSERT_TRUE(seen.page && seen.page->is_object()) << "no page report";
    const json& page = *seen.page;
    EXPECT_TRUE(page.value("setInsetsBeforePage", false)) << page.dump();
    EXPECT_TRUE(page.value("spinnerFlagBeforePage", false)) << page.dump();
    // The defaults (-1, true, false) are chosen so that a missing key fails the check.
    EXPECT_EQ(page.value("wrappersWhileLoading", -1), 1) << page.dump();
    EXPECT_FALSE(page.value("wrapperAfterComplete", true)) << page.dump();
    EXPECT_EQ(page.value("insets", json()), json({"0px", "0px", "0px", "0px"}));

    ASSERT_TRUE(seen.window) << seen.error;
    EXPECT_EQ(seen.window->label, "main");
    EXPECT_EQ(seen.window->title, "Tarnu");
    // The window's URL is the portal root on the test port.
    EXPECT_EQ(seen.window->url, "http://localhost:" + std::to_string(TARNU_TEST_PORTAL_PORT) + "/");
    EXPECT_EQ(seen.window->inner_width, 1280);
    EXPECT_EQ(seen.window->inner_height, 720);
    EXPECT_TRUE(seen.window->resizable);
    EXPECT_TRUE(seen.window->decorated);
    EXPECT_FALSE(seen.window->fullscreen);
}

}  // namespace

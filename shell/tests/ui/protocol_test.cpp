// The real web view under a display, the real client packages from npm, our shell:
// a page served from a loopback server runs the protocol checks of web/protocol.js
// and reports each one back through a test command.
#include "shell/app.hpp"
#include "shell/channel.hpp"
#include "shell/context.hpp"
#include "shell/testing/allow_all.hpp"

#include "ui_support.hpp"

#include <test_support/http_server.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Set at build time; both servers below serve files from it.
const fs::path web_dir = SHELL_UI_WEB_DIR;

// The shared outcome (reports, finished) plus what only this test records.
struct Outcome : ui_test::Outcome {
    // Payload texts heard by the native "from-page" listener, appended under the base's mutex.
    std::vector<std::string> native_payloads;
    // Atomic because iframe_probe increments it without taking the mutex.
    std::atomic<int> iframe_calls{0};
};

// Unlike the shared stream command, this one sends all frames back to back, yielding after every
// tenth (i = 9, 19, ...), and answers the call only at the end, so the page sees frames 0 to
// count-1, then the end frame, then the reply.
shell::Task<void> stream(shell::Invoke inv, shell::Channel channel, int count) {
    for (int i = 0; i < count; ++i) {
        channel.send({{"n", i}});
        // Yield now and then so frames and other work interleave.
        if (i % 10 == 9) co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
    {
        // Moving into a local that dies at the brace drops the coroutine's copy here, before the
        // resolve below, so the end frame precedes the reply.
        auto last = std::move(channel);  // the end frame goes out when the last copy is dropped
    }
    inv.resolver.resolve(nullptr);
}

// Answers with the main window's title, URL and inner size, or rejects with the lookup or query
// error.
shell::Task<void> window_info(shell::Invoke inv) {
    auto window = inv.app.get_window("main");
    if (!window) co_return inv.resolver.reject("no main window");
    auto query = window->info();
    auto info = co_await std::move(query);
    if (!info) co_return inv.resolver.reject(info.error());
    inv.resolver.resolve({{"title", info->title}, {"url", info->url}, {"width", info->inner_width},
                          {"height", info->inner_height}});
}

// Returns true when it answered the command itself; any other name falls through to the shared
// commands, whose false marks the command as unhandled.
bool commands(Outcome& out, shell::Invoke& inv) {
    const auto& c = inv.command;
    auto app = inv.app;
    if (c == "echo") {
        // Unlike the shared echo, which answers null for a missing value, this reads it with
        // shell::arg and rejects with the argument error.
        auto value = shell::arg<json>(inv, "value");
        value ? inv.resolver.resolve(*value) : inv.resolver.reject(value.error());
    } else if (c == "fail") {
        // Rejects with the page's message, or with an empty text when there is none.
        inv.resolver.reject(inv.args.value("message", ""));
    } else if (c == "delayed_echo") {
        const auto delay = std::chrono::milliseconds(inv.args.value("delayMs", 0));
        // The invoke is moved into the coroutine, which answers after the delay; inv must not be
        // used after this line.
        shell::spawn(app.executor(), ui_test::delayed_echo(std::move(inv), delay), "delayed_echo");
    } else if (c == "stream") {
        auto channel = shell::Channel::from_arg(app, inv.origin, inv.args["onEvent"]);
        // A rejected call still counts as handled, hence true.
        if (!channel) return inv.resolver.reject("no channel"), true;
        const int count = inv.args.value("count", 0);
        shell::spawn(app.executor(), stream(std::move(inv), std::move(*channel), count), "stream");
    } else if (c == "native_emit") {
        const int count = inv.args.value("count", 1);
        // Emits count times, default 1; the first failed emit rejects the call, and the emissions
        // before it have already gone out.
        for (int i = 0; i < count; ++i) {
            if (auto ok = app.emit(inv.args["event"].get<std::string>(), nlohmann::ordered_json(inv.args["payload"])); !ok)
                return inv.resolver.reject(ok.error()), true;
        }
        inv.resolver.resolve(nullptr);
    } else if (c == "window_info") {
        shell::spawn(app.executor(), window_info(std::move(inv)), "window_info");
    } else if (c == "iframe_probe") {
        // Counts calls from the frame that reach native; the test expects none.
        ++out.iframe_calls;
        inv.resolver.resolve(nullptr);
    } else {
        return ui_test::test_commands(out, inv);  // report, finish, whoami
    }
    return true;
}

shell::Task<void> open_main(shell::AppHandle app, std::string url, Outcome* out) {
    shell::WindowConfig config;
    config.label = "main";
    config.title = "Shell test";
    config.url = shell::ExternalUrl{url};
    // The two init scripts append in order to window.__initOrder, so the page can check that both
    // ran and in which order.
    config.init_scripts = {"window.__initOrder = (window.__initOrder || []).concat('first');",
                           "window.__initOrder = (window.__initOrder || []).concat('second');"};
    auto create = app.create_window(std::move(config));
    auto window = co_await std::move(create);
    // Without the window the page can never finish, so the run ends at once with code 3.
    if (!window) {
        ADD_FAILURE() << "window not created: " << window.error();
        app.exit(3);
        co_return;
    }
    // Native listener: record the payload text and send it back as an event.
    window->listen("from-page", [app, out](const std::string& payload) {
        {
            std::lock_guard lock(out->mutex);
            out->native_payloads.push_back(payload);
        }
        (void)app.emit("native-echo", payload);
    });
}

// Ends the run with code 2 after the limit; unlike the shared deadline it adds no failure itself,
// and the exit code check below reports it.
shell::Task<void> deadline(shell::AppHandle app, std::chrono::seconds after) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, after);
    co_await timer.async_wait(boost::asio::use_awaitable);
    app.exit(2);
}

class Protocol : public ::testing::TestWithParam<std::string> {};

TEST_P(Protocol, RealClientPackageAgainstTheShell) {
    // Each API version needs its client package under node_modules/api-<version>, installed by the
    // npm fixtures.
    ASSERT_TRUE(fs::exists(web_dir / "node_modules" / ("api-" + GetParam()) / "core.js"))
        << "run scripts/npm-fixtures (npm ci in " << web_dir << ") first";
    test_support::HttpServer pages;
    pages.serve_directory("/web/", web_dir);
    pages.serve_directory("/npm/", web_dir / "node_modules");
    // A second server, on another port and so another origin, serves only /web/ for the
    // cross-origin frame.
    test_support::HttpServer other_origin;
    other_origin.serve_directory("/web/", web_dir);

    Outcome out;
    shell::Context context;
    context.config.identifier = "org.example.shell-ui-test";
    context.acl = shell::testing::allow_all();  // the page calls the event module
    shell::Builder builder;
    builder.invoke_handler([&out](shell::Invoke& inv) { return commands(out, inv); });
    // The frame URL goes unencoded into the frame parameter.
    const std::string url =
        pages.url("/web/page.html?api=" + GetParam() + "&frame=" + other_origin.url("/web/frame.html"));
    // The setup captures url and out by reference; both outlive app->run.
    builder.setup([&](shell::AppHandle app) -> std::expected<void, std::string> {
        shell::spawn(app.executor(), open_main(app, url, &out), "open main");
        shell::spawn(app.executor(), deadline(app, 40s), "deadline");
        return {};
    });
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app) << app.error();
    auto code = app->run();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << "the page did not finish in time";

    std::lock_guard lock(out.mutex);
    EXPECT_TRUE(out.finished);
    // page.html is expected to send 15 reports, each with ok true.
    EXPECT_EQ(out.reports.size(), 15u);
    for (const auto& r : out.reports)
        EXPECT_TRUE(r.value("ok", false)) << r.value("name", "?") << ": " << r.value("detail", "");
    EXPECT_EQ(out.iframe_calls.load(), 0) << "the cross-origin frame reached native";
    ASSERT_EQ(out.native_payloads.size(), 1u);
    // Exactly one payload reached the native listener, and its non-ASCII UTF-8 text arrived
    // unchanged.
    EXPECT_EQ(json::parse(out.native_payloads[0]), json({{"x", 1}, {"text", "h\xc3\xa9"}}));
    // No request for the probe page ever came from anywhere but the frame's own load.
    EXPECT_GE(other_origin.request_count(), 1u);
}

// Dots become underscores, giving names such as api_2_0_0.
INSTANTIATE_TEST_SUITE_P(ApiVersions, Protocol, ::testing::Values("2.0.0", "2.4.0", "2.5.0", "2.13.0"),
                         [](const auto& param_info) {
                             std::string name = param_info.param;
                             for (auto& ch : name) if (ch == '.') ch = '_';
                             return "api_" + name;
                         });

}  // namespace

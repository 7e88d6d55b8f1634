// The page's real updater client (the 2.0 line and the latest 2.x, from npm) in the
// real web view against the updater plug-in, a feed and package server of the test's
// own, and a temporary installation directory.
#include "feed.hpp"
#include "signing.hpp"

#include "shell/app.hpp"
#include "shell/plugins/updater.hpp"
#include "shell/testing/allow_all.hpp"

#include <test_support/http_server.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <mutex>

namespace {

using namespace updater_test;
using nlohmann::json;
using test_support::Request;
using test_support::Response;
using namespace std::chrono_literals;

// The macro names the directory holding updater.html and node_modules with the npm client
// packages.
const fs::path web_dir = UPDATER_UI_WEB_DIR;
const std::string old_program = "\x7f" "ELF old program";

// Shared by the /feed handler and the page's commands in the app. Every field is read and written
// under mutex, including the final checks after run.
struct Page {
    std::mutex mutex;
    // "none" makes /feed answer 204. Any other mode becomes the package path /pkg/<mode>, where
    // only "good" serves the signed bytes.
    std::string feed_mode = "none";
    // One entry per report command, holding its arguments as sent. The test expects three, each
    // with ok true.
    std::vector<json> reports;
    bool finished = false;
};

// Creates the main window on the page URL. If that fails, it records a failure and exits with code
// 3 so run returns.
shell::Task<void> open_main(shell::AppHandle app, std::string url) {
    shell::WindowConfig config;
    config.label = "main";
    config.title = "Updater test";
    config.url = shell::ExternalUrl{url};
    auto create = app.create_window(std::move(config));
    auto window = co_await std::move(create);
    if (!window) {
        ADD_FAILURE() << "window not created: " << window.error();
        app.exit(3);
    }
}

// Exits with code 2 once `after` elapses, which fails the check for code 0 if finish has not come
// first.
shell::Task<void> deadline(shell::AppHandle app, std::chrono::seconds after) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, after);
    co_await timer.async_wait(boost::asio::use_awaitable);
    app.exit(2);
}

// The npm versions of the updater client and the api package, passed to the page in its URL.
struct Versions {
    std::string updater;
    std::string api;
};

class UpdaterPage : public ::testing::TestWithParam<Versions> {};

TEST_P(UpdaterPage, RealClientChecksDownloadsAndInstalls) {
    const auto [updater_version, api_version] = GetParam();
    // The client's index.js must be present in node_modules before the page can load it.
    ASSERT_TRUE(fs::exists(web_dir / "node_modules" / ("updater-" + updater_version) / "dist-js" / "index.js"))
        << "run scripts/npm-fixtures (npm ci in " << web_dir << ") first";

    ScratchDir dir;
    SigningKey key(dir.path, "key");
    const fs::path program = dir.path / "install" / "tarnu";
    fs::create_directories(program.parent_path());
    write_file(program, old_program);
    // Grows the package in 16-byte steps past 500000 bytes after the program prefix.
    std::string package = "\x7f" "ELF new program ";
    while (package.size() < 500000) package += "0123456789abcdef";
    std::string tampered = package;
    // Flips the lowest bit of the last byte. The size stays the same, but the signature made for
    // package no longer matches.
    tampered.back() ^= 1;
    // Both feed modes carry this one signature, so only the /pkg/good download verifies.
    const std::string signature = key.sign(package);

    Page page;
    test_support::HttpServer server;
    server.serve_directory("/web/", web_dir);
    server.serve_directory("/npm/", web_dir / "node_modules");
    // Captures page and server by reference. server is declared after page, so it is destroyed
    // first, and the handler takes page.mutex because set_feed writes the mode.
    server.handle("/feed", [&](const Request&) {
        std::lock_guard lock(page.mutex);
        Response r;
        if (page.feed_mode == "none") {
            r.status = 204;
            return r;
        }
        r.content_type = "application/json";
        r.body = json{{"version", "1.3.0"}, {"notes", "Fixes"}, {"pub_date", "2026-12-01T10:00:00Z"},
                      {"url", server.url("/pkg/" + page.feed_mode)}, {"signature", signature}}.dump();
        return r;
    });
    server.handle_prefix("/pkg/", [&](const Request& req) {
        Response r;
        r.content_type = "application/octet-stream";
        // Any /pkg/ path other than /pkg/good serves the tampered bytes.
        r.body = req.path == "/pkg/good" ? package : tampered;
        return r;
    });

    shell::Context context;
    // allow_all lets the page call both the updater plugin and the test's own commands.
    context.acl = shell::testing::allow_all();
    context.config.identifier = "org.example.updater-ui-test";
    context.package_info.version = shell::Semver{1, 2, 0, {}, {}};
    context.config.plugins.emplace(
        "updater", json{{"endpoints", {server.url("/feed?target={{target}}&arch={{arch}}")}}, {"pubkey", key.pubkey()}});

    shell::Builder builder;
    builder.plugin(shell::plugins::updater::plugin({nullptr, program}));
    // Commands the page uses to steer the test and report results. The handler returns false for
    // names it does not know and true after answering.
    builder.invoke_handler([&](shell::Invoke& inv) {
        const auto& c = inv.command;
        std::lock_guard lock(page.mutex);
        if (c == "package_size") {
            inv.resolver.resolve(package.size());
        } else if (c == "set_feed") {
            page.feed_mode = inv.args.value("mode", "none");
            inv.resolver.resolve(nullptr);
        } else if (c == "installed") {
            const auto now = read_file(program);
            // Tells the page whether the program holds the old bytes, the new package, or
            // something else.
            inv.resolver.resolve(now == old_program ? "old" : now == package ? "new" : "other");
        } else if (c == "reset_install") {
            write_file(program, old_program);
            inv.resolver.resolve(nullptr);
        } else if (c == "report") {
            page.reports.push_back(inv.args);
            inv.resolver.resolve(nullptr);
        } else if (c == "finish") {
            // finish marks success and exits with code 0, ending run before the deadline.
            page.finished = true;
            inv.resolver.resolve(nullptr);
            inv.app.exit(0);
        } else {
            return false;
        }
        return true;
    });
    const auto url = server.url("/web/updater.html?updater=" + updater_version + "&api=" + api_version);
    builder.setup([&](shell::AppHandle app) -> std::expected<void, std::string> {
        // Both coroutines are spawned on the app's executor from setup.
        shell::spawn(app.executor(), open_main(app, url), "open main");
        shell::spawn(app.executor(), deadline(app, 60s), "deadline");
        return {};
    });
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app) << app.error();
    // run returns the code passed to exit: 0 from finish, 2 from the deadline, or 3 if the window
    // was not created.
    auto code = app->run();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << "the page did not finish in time";

    std::lock_guard lock(page.mutex);
    EXPECT_TRUE(page.finished);
    EXPECT_EQ(page.reports.size(), 3u);
    for (const auto& r : page.reports)
        EXPECT_TRUE(r.value("ok", false)) << r.value("name", "?") << ": " << r.value("detail", "");
    // The page's own header and timeout reached the feed request.
    bool saw_page_header = false;
    for (const auto& r : server.requests())
        if (r.path == "/feed" && r.header("x-page") == "yes") saw_page_header = true;
    EXPECT_TRUE(saw_page_header);
    EXPECT_EQ(read_file(program), old_program) << "the tampered package replaced the program";
}

INSTANTIATE_TEST_SUITE_P(ClientVersions, UpdaterPage,
                         ::testing::Values(Versions{"2.0.0", "2.0.0"}, Versions{"2.14.1", "2.13.0"}),
                         [](const auto& param_info) {
                             // gtest parameter names allow only letters, digits and underscores,
                             // so updater 2.14.1 becomes updater_2_14_1.
                             std::string name = "updater_" + param_info.param.updater;
                             for (auto& ch : name) if (ch == '.') ch = '_';
                             return name;
                         });

}  // namespace

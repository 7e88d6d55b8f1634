// The opener under this build's compiled tables, called from the test portal's page: it
// may open the URLs of the opener's scope and nothing else, and may not call `open_path`
// or `exit`. The opener runs over a recording backend, so nothing real is launched.
#include "commands.hpp"
#include "opener/opener_backend.hpp"
#include "page_support.hpp"
#include "setup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

namespace {

using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Six calls, each result kept under its own key. There are two URLs with schemes the scope admits,
// two URLs with schemes it refuses, and two commands the access tables do not grant.
const std::string page = core_test::calling_page(R"JS(
    r.https = await call("plugin:opener|open_url", { url: "https://example.org/" });
    r.mailto = await call("plugin:opener|open_url", { url: "mailto:a@example.org" });
    r.file = await call("plugin:opener|open_url", { url: "file:///etc/passwd" });
    r.script = await call("plugin:opener|open_url", { url: "javascript:alert(1)" });
    r.openPath = await call("plugin:opener|open_path", { path: "/etc/passwd" });
    r.exit = await call("plugin:process|exit", { code: 3 });
)JS");

// Counts URLs instead of launching anything. The test reads urls only after taking the same mutex.
// reveal does nothing and reports success.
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

TEST(OpenerScopeFromThePortal, AdmitsTheScopesSchemesOnly) {
    // A fresh XDG config home, so the run neither reads nor writes configuration from earlier
    // runs.
    const auto config_home = core_test::fresh_dir("ui-opener-config");
    ::setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
    test_support::HttpServer portal(TARNU_TEST_PORTAL_PORT);

    auto opener = std::make_shared<Recording>();
    shell::Builder builder;
    // The recording opener replaces the real one, and the setup hook and command table are the
    // application's own, so only the opener differs from a normal build.
    builder.plugin(shell::detail::opener_plugin(opener));
    builder.setup(&tarnu::setup_hook);
    builder.invoke_handler(&tarnu::command_table);
    auto report = core_test::run_page(portal, page, 60s, std::move(builder));
    ASSERT_TRUE(report) << report.error();

    const auto refused = [](const std::string& why) { return ojson{{"ok", false}, {"value", why}}; };
    const ojson opened = {{"ok", true}, {"value", nullptr}};
    EXPECT_EQ((*report)["https"], opened);
    EXPECT_EQ((*report)["mailto"], opened);
    EXPECT_EQ((*report)["file"], refused("Not allowed to open url file:///etc/passwd"));
    EXPECT_EQ((*report)["script"], refused("Not allowed to open url javascript:alert(1)"));
    EXPECT_EQ((*report)["openPath"], refused("Command plugin:opener|open_path not allowed by ACL"));
    EXPECT_EQ((*report)["exit"], refused("Command plugin:process|exit not allowed by ACL"));
    std::lock_guard lock(opener->mutex);
    // Only the two admitted URLs reach the backend, in call order; the refused ones were stopped
    // before it.
    EXPECT_EQ(opener->urls, (std::vector<std::string>{"https://example.org/", "mailto:a@example.org"}));
}

}  // namespace

// Both scans called from a real page in the web view: the application with its test
// settings, its portal on loopback, the fake system profiler first on PATH; answers and
// rejections as the page's promises see them.
#include "page_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

namespace {

using ojson = nlohmann::ordered_json;

const std::string page = core_test::calling_page(R"JS(
    r.refresh = await call("refresh_scan", { token: "page-token", force: false });
    r.cooldown = await call("refresh_scan", { token: "page-token", force: false });
    r.first = await call("first_scan", { token: "page-token" });
    r.firstRefused = await call("first_scan", { token: "page-token" });
    r.refreshRefused = await call("refresh_scan", { token: "page-token", force: true });
    r.noForce = await call("refresh_scan", { token: "page-token" });
    r.noToken = await call("first_scan", {});
)JS");

TEST(ScansFromThePage, ReplyAndRejectionOfBothScans) {
    // Pointing XDG_CONFIG_HOME at a directory that is new on each run starts the application with
    // an empty configuration of its own.
    const auto config_home = core_test::fresh_dir("ui-scans");
    ::setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
    core_test::use_fake_profiler();

    test_support::HttpServer portal(TARNU_TEST_PORTAL_PORT);
    std::mutex mutex;
    // The portal handlers may run on server threads, so both counters are changed only under this
    // mutex, and the checks at the end read them under the same lock.
    int groups = 0, scans = 0;
    portal.handle("/v1/user/metadata", [](const test_support::Request&) {
        return test_support::Response{200, R"({"installation_id":"ui-inst"})"};
    });
    portal.handle("/v1/sensor/tauri/devicegroup", [&](const test_support::Request&) {
        std::lock_guard lock(mutex);
        // Only the first device-group request succeeds. Every later one gets 401, which the page
        // sees as a rejection with code 3 and the portal's message after "API error: ".
        if (++groups == 1) return test_support::Response{200, R"({"id":"grp","b":1,"a":[2]})"};
        return test_support::Response{401, R"({"message":"Token is not active"})"};
    });
    portal.handle("/v1/sensor/scan", [&](const test_support::Request&) {
        std::lock_guard lock(mutex);
        // The first scan answers modified true, which reaches the page as value true. Every later
        // scan gets 500 and becomes a code 3 rejection.
        if (++scans == 1) return test_support::Response{200, R"({"modified":true})"};
        return test_support::Response{500, R"({"message":"scan failed"})"};
    });
    auto report = core_test::run_page(portal, page);
    ASSERT_TRUE(report) << report.error();
    const ojson& r = *report;

    EXPECT_EQ(r["refresh"].dump(), R"({"ok":true,"value":true})");
    // The second refresh comes right after the first and resolves with false. The scan count below
    // shows that no request went out for it.
    EXPECT_EQ(r["cooldown"].dump(), R"({"ok":true,"value":false})");
    EXPECT_EQ(r["first"].dump(), R"({"ok":true,"value":{"id":"grp","b":1,"a":[2]}})");
    EXPECT_EQ(r["firstRefused"].dump(), R"({"ok":false,"value":{"code":3,"message":"API error: Token is not active"}})");
    EXPECT_EQ(r["refreshRefused"].dump(), R"({"ok":false,"value":{"code":3,"message":"API error: scan failed"}})");
    // Calls that lack a required argument are rejected before any request is made. The rejection
    // may be a plain string or an object, so the check only looks for the argument's name in
    // backticks and the command's name in whichever text there is.
    for (const auto& [key, arg, command] : {std::tuple{"noForce", "`force`", "refresh_scan"},
                                            std::tuple{"noToken", "`token`", "first_scan"}}) {
        EXPECT_EQ(r[key]["ok"], false) << key;
        const auto text = r[key]["value"].is_string() ? r[key]["value"].get<std::string>() : r[key].dump();
        EXPECT_NE(text.find(arg), std::string::npos) << text;
        EXPECT_NE(text.find(command), std::string::npos) << text;
    }

    // run_page has returned, so no handler is still running. The lock is still needed to read the
    // counters under the mutex that guards them.
    std::lock_guard lock(mutex);
    EXPECT_EQ(groups, 2);
    // Count trace: the first refresh and the forced refresh reach the portal. The cooldown call
    // and the call without force add nothing.
    EXPECT_EQ(scans, 2) << "the scan on cooldown sent nothing";
    // Every portal request must carry the page's token. Device-group and scan bodies must also
    // reuse the installation ID that the metadata request returned ("ui-inst").
    for (const auto& req : portal.requests()) {
        if (!req.path.starts_with("/v1/")) continue;
        EXPECT_EQ(req.header("authorization"), "Bearer page-token") << req.path;
        if (req.path == "/v1/user/metadata") continue;
        const auto body = ojson::parse(req.body);
        EXPECT_EQ(body["ssid"], "Home Network");
        EXPECT_EQ(body["installation_id"], "ui-inst");
        EXPECT_TRUE(body["device_macs"].is_array()) << req.body;
        if (req.path == "/v1/sensor/tauri/devicegroup") {
            EXPECT_EQ(body["group_name"], "Ana\xef\xbf\xbds MacBook Pro");
            EXPECT_EQ(body["custom_device_spec"]["model"], "MacBookPro18,3");
        }
    }
}

}  // namespace

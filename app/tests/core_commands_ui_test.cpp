// The configuration commands called from a real page in the web view: the application
// with test settings, its portal (and API host) on loopback, results and rejections as
// the page's promises see them.
#include "page_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

namespace {

using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The calls run in this order, each awaited, and the metadata handler below relies on that: the
// first call meets the 401, the second the 200, and the third (token "other") is expected to be
// answered without another request.
const std::string page = core_test::calling_page(R"JS(
    r.apiError = await call("get_or_create_tarnu_config", { token: "page-token" });
    r.fetched = await call("get_or_create_tarnu_config", { token: "page-token" });
    r.again = await call("get_or_create_tarnu_config", { token: "other" });
    r.noToken = await call("get_or_create_tarnu_config", {});
    r.tokenNotText = await call("get_or_create_tarnu_config", { token: 5 });
    r.update = await call("update_tarnu_config", { update: { theme: "dark", defaultLander: "http://localhost:1/x" } });
    r.clear = await call("update_tarnu_config", { update: { defaultLander: null, theme: null } });
    r.badLander = await call("update_tarnu_config", { update: { defaultLander: "not a url" } });
    r.notObject = await call("update_tarnu_config", { update: [1] });
    r.noUpdate = await call("update_tarnu_config", {});
    r.unknown = await call("get_or_create_tarnu_config_", { token: "x" });
)JS");

TEST(CoreCommandsFromThePage, AnswerResultsAndRejections) {
    // A fresh directory set as XDG_CONFIG_HOME before the application starts, so the config file
    // the commands write lands under it and can be read back at the end.
    const auto config_home = core_test::fresh_dir("ui-config");
    ::setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);

    test_support::HttpServer portal(TARNU_TEST_PORTAL_PORT);
    std::mutex mutex;
    int metadata_calls = 0;
    // Runs on the server's thread, hence the mutex; only the first request gets the 401, whose
    // message the page then sees inside the code 3 rejection.
    portal.handle("/v1/user/metadata", [&](const test_support::Request&) {
        std::lock_guard lock(mutex);
        if (++metadata_calls == 1) return test_support::Response{401, R"({"message":"Token is not active"})"};
        return test_support::Response{200, R"({"installation_id":"ui-inst"})"};
    });
    auto report = core_test::run_page(portal, page);
    ASSERT_TRUE(report) << report.error();
    // Orders this thread's reads of metadata_calls after any handler writes.
    std::lock_guard lock(mutex);
    const ojson& r = *report;
    // Checks that the key was rejected with a text value and returns that text, or an empty string
    // so the later find checks fail instead of throwing.
    auto rejected_text = [&](const char* key) {
        EXPECT_EQ(r[key]["ok"], false) << key;
        EXPECT_TRUE(r[key]["value"].is_string()) << key << ": " << r[key].dump();
        return r[key]["value"].is_string() ? r[key]["value"].get<std::string>() : std::string();
    };

    // Compared as dumped text, so key order counts; ordered_json keeps the order in which the
    // page's result arrived.
    EXPECT_EQ(r["apiError"].dump(), R"({"ok":false,"value":{"code":3,"message":"API error: Token is not active"}})");
    EXPECT_EQ(r["fetched"].dump(), R"({"ok":true,"value":{"installationId":"ui-inst"}})");
    EXPECT_EQ(r["again"].dump(), R"({"ok":true,"value":{"installationId":"ui-inst"}})");
    // One request for the 401 and one for the 200; "again" added none.
    EXPECT_EQ(metadata_calls, 2);
    // Every metadata request carried "page-token", so the token "other" was never sent.
    for (const auto& req : portal.requests()) {
        if (req.path == "/v1/user/metadata") {
            EXPECT_EQ(req.header("authorization"), "Bearer page-token");
        }
    }

    for (const char* key : {"noToken", "tokenNotText"}) {
        const auto text = rejected_text(key);
        EXPECT_NE(text.find("`token`"), std::string::npos) << text;
        EXPECT_NE(text.find("get_or_create_tarnu_config"), std::string::npos) << text;
    }
    // A valid update returns the whole stored config, with installationId kept from the fetch.
    EXPECT_EQ(r["update"].dump(),
              R"({"ok":true,"value":{"defaultLander":"http://localhost:1/x","installationId":"ui-inst","theme":"dark"}})");
    // Null values remove the fields, leaving only installationId.
    EXPECT_EQ(r["clear"].dump(), R"({"ok":true,"value":{"installationId":"ui-inst"}})");
    for (const char* key : {"badLander", "notObject", "noUpdate"}) {
        const auto text = rejected_text(key);
        EXPECT_NE(text.find("`update`"), std::string::npos) << text;
        EXPECT_NE(text.find("update_tarnu_config"), std::string::npos) << text;
    }
    // The non-object case also names the type the argument failed to convert to.
    EXPECT_NE(rejected_text("notObject").find("struct TarnuConfigUpdate"), std::string::npos);
    EXPECT_EQ(r["unknown"]["ok"], false);

    // Written with two-space indentation and no trailing newline; only installationId is left,
    // because the clear was saved and the rejected updates changed nothing.
    EXPECT_EQ(core_test::read_file(config_home / "com.quorvale.tarnu" / "config.json"),
              "{\n  \"installationId\": \"ui-inst\"\n}");
}

}  // namespace

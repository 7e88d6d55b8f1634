// The plug-in's commands called from a real page: the application with its test
// settings shows the (loopback) portal page in the web view, the page calls every
// command it may call and reports what it got. The keychain is the test environment's
// gnome-keyring; the system profiler is a fake first on PATH.
#include "page_support.hpp"

#include <gtest/gtest.h>


namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The page makes the calls in a fixed order because the keychain calls share state: a delete and a
// get before any save, two saves that must be rejected, a real save with a non-ASCII access token,
// a replacing save, then a delete. Each call is recorded as {ok, value}, where value is the result
// or the rejection. The whole record is then POSTed to /report, which is what run_page collects.
const char* page = R"HTML(<!doctype html>
<html><head><title>portal</title></head><body>
<script>
  const call = async (command, args) => {
    try {
      return { ok: true, value: await window.__TAURI_INTERNALS__.invoke("plugin:tarnuextra|" + command, args) };
    } catch (e) {
      return { ok: false, value: e };
    }
  };
  window.addEventListener("load", async () => {
    const r = {};
    r.deleteNothing = await call("keycloak_delete_tokens");
    r.getBeforeSave = await call("keycloak_get_tokens");
    r.saveWithoutRefresh = await call("keycloak_save_tokens", { kcToken: "a", kcIdToken: "c" });
    r.saveNumberRefresh = await call("keycloak_save_tokens", { kcToken: "a", kcRefreshToken: 7, kcIdToken: "c" });
    r.getAfterRejectedSaves = await call("keycloak_get_tokens");
    r.save = await call("keycloak_save_tokens",
                        { kcToken: "eyJ.access.\u00fc", kcRefreshToken: "eyJ.refresh", kcIdToken: "eyJ.id" });
    r.get = await call("keycloak_get_tokens");
    r.getKeys = r.get.ok ? Object.keys(r.get.value) : null;
    r.saveAgain = await call("keycloak_save_tokens", { kcToken: "A2", kcRefreshToken: "R2", kcIdToken: "I2" });
    r.getAgain = await call("keycloak_get_tokens");
    r.delete = await call("keycloak_delete_tokens");
    r.getAfterDelete = await call("keycloak_get_tokens");
    r.deviceInfo = await call("device_info");
    r.deviceInfoKeys = r.deviceInfo.ok ? Object.keys(r.deviceInfo.value) : null;
    r.wifiStatus = await call("wifi_status");
    r.wifiStatusKeys = r.wifiStatus.ok ? Object.keys(r.wifiStatus.value) : null;
    r.checkPermissions = await call("check_permissions");
    r.requestAbsent = await call("request_permissions");
    r.requestNull = await call("request_permissions", { permissions: null });
    r.requestList = await call("request_permissions", { permissions: ["wifi", "location"] });
    r.requestText = await call("request_permissions", { permissions: "wifi" });
    r.requestNumber = await call("request_permissions", { permissions: [1] });
    r.requestBytes = await call("request_permissions", new Uint8Array([1, 2]));
    r.otherCase = await call("Device_info");
    r.trailingBlank = await call("wifi_status ");
    fetch("/report", { method: "POST", body: JSON.stringify(r) });
  });
</script></body></html>)HTML";

class PageCommands : public testing::Test {
protected:
    // The fake profiler goes first on PATH before each test, which is what makes the expected
    // deviceInfo fields fixed.
    void SetUp() override { core_test::use_fake_profiler(); }
};

TEST_F(PageCommands, EveryCommandFromThePortalPage) {
    test_support::HttpServer portal(TARNU_TEST_PORTAL_PORT);
    // run_page gives up after 90 seconds; a failed report carries text that the assertion prints.
    auto report = core_test::run_page(portal, page, 90s);
    ASSERT_TRUE(report) << report.error();
    const json r = *report;
    // ok and refused rebuild the {ok, value} shape that the page's call helper produces.
    const auto ok = [](json value) { return json{{"ok", true}, {"value", std::move(value)}}; };
    const auto refused = [](json value) { return json{{"ok", false}, {"value", std::move(value)}}; };
    const std::string no_entry = "No matching entry found in secure storage";

    // Deleting when nothing is stored still succeeds with null, while reading reports the no-entry
    // text.
    EXPECT_EQ(r["deleteNothing"], ok(nullptr));
    EXPECT_EQ(r["getBeforeSave"], refused(no_entry));
    // A missing or numeric kcRefreshToken fails argument reading, with text that names the
    // argument and the command.
    for (const char* rejected : {"saveWithoutRefresh", "saveNumberRefresh"}) {
        EXPECT_FALSE(r[rejected]["ok"].get<bool>()) << rejected;
        const auto text = r[rejected]["value"].get<std::string>();
        EXPECT_TRUE(text.starts_with("invalid args `kcRefreshToken` for command `")) << text;
        EXPECT_NE(text.find("keycloak_save_tokens"), std::string::npos) << text;
    }
    // Nothing was written by the rejected saves, not even the valid kcToken.
    EXPECT_EQ(r["getAfterRejectedSaves"], refused(no_entry));
    // The escaped character the page sent comes back as its UTF-8 bytes, and the stored values
    // round-trip unchanged.
    EXPECT_EQ(r["save"], ok(nullptr));
    EXPECT_EQ(r["get"], ok({{"accessToken", "eyJ.access.\xc3\xbc"}, {"refreshToken", "eyJ.refresh"}, {"idToken", "eyJ.id"}}));
    // Object.keys on the page shows that the key order survives all the way into JavaScript.
    EXPECT_EQ(r["getKeys"], json({"accessToken", "refreshToken", "idToken"}));
    EXPECT_EQ(r["saveAgain"], ok(nullptr));
    // The second save replaces all three values.
    EXPECT_EQ(r["getAgain"], ok({{"accessToken", "A2"}, {"refreshToken", "R2"}, {"idToken", "I2"}}));
    EXPECT_EQ(r["delete"], ok(nullptr));
    EXPECT_EQ(r["getAfterDelete"], refused(no_entry));

    // The expected name holds one replacement character, which is what the lossy decoding puts in
    // place of invalid UTF-8 in the profiler output.
    EXPECT_EQ(r["deviceInfo"], ok({{"type", "desktop"},
                                   {"name", "Ana\xef\xbf\xbds MacBook Pro"},
                                   {"os", "macOS 14.2.1 (23C71)"},
                                   {"model", "MacBookPro18,3"},
                                   {"product", "MacBook Pro"},
                                   {"cpu", "Apple M1 Pro"},
                                   {"ram", "16 GB"}}));
    EXPECT_EQ(r["deviceInfoKeys"], json({"type", "name", "os", "model", "product", "cpu", "ram"}));
    // wifi is true because an SSID is present, and the frequency arrives as text, not as a number.
    EXPECT_EQ(r["wifiStatus"], ok({{"wifi", true}, {"vpn", false}, {"ssid", "Home Network"}, {"frequency", "5080"},
                                   {"bssid", nullptr}}));
    EXPECT_EQ(r["wifiStatusKeys"], json({"wifi", "vpn", "ssid", "frequency", "bssid"}));

    const json granted = ok({{"wifiPermission", "granted"}});
    // An absent permissions argument, a null one and a list of names are all accepted alike, and
    // each answers granted.
    for (const char* answered : {"checkPermissions", "requestAbsent", "requestNull", "requestList"})
        EXPECT_EQ(r[answered], granted) << answered;
    // A string, a list of numbers or a raw byte body in place of named arguments all fail argument
    // reading for `permissions`.
    for (const char* rejected : {"requestText", "requestNumber", "requestBytes"}) {
        EXPECT_FALSE(r[rejected]["ok"].get<bool>()) << rejected;
        EXPECT_TRUE(r[rejected]["value"].get<std::string>().starts_with("invalid args `permissions` for command `"))
            << r[rejected].dump();
    }
    // A name outside the command table: the tables grant it nothing, so the gate refuses
    // it before the plug-in sees it.
    EXPECT_EQ(r["otherCase"], refused("Command plugin:tarnuextra|Device_info not allowed by ACL"));
    // The trailing space is part of the name, so the lookup is exact; the refusal quotes the key
    // as sent, hence the two spaces.
    EXPECT_EQ(r["trailingBlank"], refused("Command plugin:tarnuextra|wifi_status  not allowed by ACL"));
}

}  // namespace

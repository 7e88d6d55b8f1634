// The check over a small table: origin rules, labels, the denied table before the
// allowed one, the application's own commands, the refusal text and the builder's errors.
#include "shell/access_control.hpp"

#include <gtest/gtest.h>

namespace {

using namespace shell::acl;

constexpr std::string_view main_window[] = {"main"};
constexpr std::string_view tool_views[] = {"tool-*"};
// As the cases below use them, a grant names local content or a URL pattern, then window labels
// and web-view labels; the first admits local pages in "main", the second the docs site in "main".
constexpr def::Grant local_or_docs[] = {
    {true, "", main_window, {}},
    {false, "https://docs.example.com", main_window, {}},
};
constexpr def::Grant any_origin_tools[] = {
    {false, "https://*", {}, tool_views},
    {true, "", {}, tool_views},
};
constexpr def::CommandGrants allowed[] = {
    {"plugin:demo|read", local_or_docs},
    {"plugin:demo|write", local_or_docs},
    {"plugin:demo|tool", any_origin_tools},
};
// `{local_or_docs + 1, 1}` spans only the docs grant, so "write" is denied from the docs site and
// still allowed for local content.
constexpr def::CommandGrants denied[] = {
    {"plugin:demo|write", {local_or_docs + 1, 1}},  // allowed locally, denied on the docs site
};
constexpr std::string_view scope_allow[] = {R"({"url":"https://*"})"};
constexpr def::GlobalScope scopes[] = {{"demo", scope_allow, {}}};
// The last table, local_or_docs, is the one check_app_command applies, whatever the command name.
constexpr def::Tables tables{{}, allowed, denied, scopes, false, local_or_docs};

std::shared_ptr<const AccessControl> make(LocalContent local = {"https://app.example.com/", {"bundle"}}) {
    auto acl = AccessControl::from_definitions(tables, std::move(local));
    if (!acl) throw std::runtime_error(acl.error());
    return *acl;
}

// The web-view label defaults to the window label, as for a window's main view.
shell::CallOrigin from(std::string url, std::string window = "main", std::string webview = "") {
    if (webview.empty()) webview = window;
    return shell::CallOrigin{std::move(window), std::move(webview), std::move(url), 1};
}

// Cases show the port is part of the match (443 is https's default, 8443 is not), the host is
// compared whole and case-insensitively, and a registered scheme is local in any form.
TEST(AccessControl, LocalContentIsTheFrontendOriginOrARegisteredScheme) {
    const auto acl = make();
    struct Case {
        const char* url;
        bool local;
    } cases[] = {
        {"https://app.example.com/", true},
        {"https://app.example.com/deep?x=1#y", true},
        {"https://APP.example.com:443/", true},
        {"https://app.example.com:8443/", false},
        {"http://app.example.com/", false},
        {"https://app.example.com.evil.test/", false},
        {"https://sub.app.example.com/", false},
        {"bundle://anything/index.html", true},
        {"BUNDLE:index.html", true},
        {"about:blank", false},
    };
    for (const auto& c : cases) {
        auto parts = UrlParts::parse(c.url);
        ASSERT_TRUE(parts) << c.url;
        EXPECT_EQ(acl->is_local(*parts), c.local) << c.url;
    }
    // No frontend address and no scheme: nothing is local.
    const auto none = make({});
    EXPECT_FALSE(none->is_local(*UrlParts::parse("https://app.example.com/")));
}

// Refusal, not an error, is expected for "not a url" and an empty URL.
TEST(AccessControl, ChecksOriginLabelAndDeniedTable) {
    const auto acl = make();
    struct Case {
        const char* key;
        shell::CallOrigin origin;
        bool allowed;
    } cases[] = {
        {"plugin:demo|read", from("https://app.example.com/"), true},
        {"plugin:demo|read", from("https://docs.example.com/guide"), true},
        {"plugin:demo|read", from("https://app.example.com/", "other"), false},
        {"plugin:demo|read", from("https://other.example.com/"), false},
        {"plugin:demo|read", from("not a url"), false},
        {"plugin:demo|read", from(""), false},
        // Local content is never matched against remote patterns, and vice versa.
        {"plugin:demo|tool", from("https://app.example.com/", "x", "tool-1"), true},
        {"plugin:demo|tool", from("https://anywhere.test/", "x", "tool-1"), true},
        {"plugin:demo|tool", from("https://anywhere.test/", "main", "main"), false},
        // The denied table wins where it admits the caller, and only there.
        {"plugin:demo|write", from("https://app.example.com/"), true},
        {"plugin:demo|write", from("https://docs.example.com/"), false},
        // Keys are whole and exact.
        {"plugin:demo|Read", from("https://app.example.com/"), false},
        {"plugin:demo|read ", from("https://app.example.com/"), false},
        {"plugin:demo|", from("https://app.example.com/"), false},
        {"read", from("https://app.example.com/"), false},
    };
    // Every refusal has the same text, whatever the reason, so the message never tells a page
    // which rule failed.
    for (const auto& c : cases) {
        auto verdict = acl->check(c.key, c.origin);
        EXPECT_EQ(verdict.has_value(), c.allowed) << c.key << " from " << c.origin.url << " in " << c.origin.window_label;
        if (!verdict) {
            EXPECT_EQ(verdict.error(), "Command " + std::string(c.key) + " not allowed by ACL");
        }
    }
}

TEST(AccessControl, AppCommandsComeOnlyFromTheAdmittedWindowsAndOrigins) {
    const auto acl = make();
    EXPECT_TRUE(acl->check_app_command("first_scan", from("https://app.example.com/x")));
    EXPECT_TRUE(acl->check_app_command("first_scan", from("https://docs.example.com/")));
    // "http" differs in scheme from the frontend address, so that page is neither local nor the
    // docs site.
    for (const auto& origin : {from("https://evil.test/"), from("https://app.example.com/", "other"),
                               from("http://app.example.com/")}) {
        auto verdict = acl->check_app_command("update_config", origin);
        ASSERT_FALSE(verdict) << origin.url << " in " << origin.window_label;
        EXPECT_EQ(verdict.error(), "Command update_config not allowed by ACL");
    }
    // No grants for the application's commands: none is accepted.
    constexpr def::Tables closed{{}, allowed, {}, {}, false, {}};
    auto none = AccessControl::from_definitions(closed, {"https://app.example.com/", {}});
    ASSERT_TRUE(none);
    EXPECT_FALSE((*none)->check_app_command("first_scan", from("https://app.example.com/")));
}

TEST(AccessControl, RefusalEchoesABoundedName) {
    const auto acl = make();
    // A 100000-byte name must come back in a refusal under 300 bytes, its start kept.
    const std::string huge = "plugin:demo|" + std::string(100000, 'x');
    auto verdict = acl->check(huge, from("https://app.example.com/"));
    ASSERT_FALSE(verdict);
    EXPECT_LT(verdict.error().size(), 300u);
    EXPECT_TRUE(verdict.error().starts_with("Command plugin:demo|xxx"));
    // A cut never splits a UTF-8 sequence.
    std::string accents = "a";
    while (accents.size() < 400) accents += "\xc3\xa9";
    // The name is "a" followed by two-byte é sequences, so any cut on a character boundary keeps
    // an odd byte count.
    auto cut = acl->check(accents, from("https://app.example.com/"));
    ASSERT_FALSE(cut);
    // 8 is the length of "Command "; the name runs from there to the "...".
    const auto name = cut.error().substr(8, cut.error().find("...") - 8);
    EXPECT_EQ(name.size() % 2, 1u);
    // Odd length ending in 0xA9 means the last é is whole: "a" plus complete pairs.
    EXPECT_EQ(name.back(), '\xa9');
}

TEST(AccessControl, GlobalScopes) {
    const auto acl = make();
    // Unknown scope names give a null pointer, not an empty scope.
    const auto* demo = acl->global_scope("demo");
    ASSERT_NE(demo, nullptr);
    // The scope's text is parsed into JSON, here one object with a "url" key.
    EXPECT_EQ(demo->allow, (std::vector<nlohmann::json>{nlohmann::json{{"url", "https://*"}}}));
    EXPECT_TRUE(demo->deny.empty());
    EXPECT_EQ(acl->global_scope("other"), nullptr);
}

TEST(AccessControl, BuildFailsOnAPatternThatDoesNotCompile) {
    static constexpr std::string_view bad_window[] = {"main["};
    static constexpr def::Grant bad_url[] = {{false, "https://example.com/:id", main_window, {}}};
    static constexpr def::Grant bad_label[] = {{true, "", bad_window, {}}};
    static constexpr def::CommandGrants with_bad_url[] = {{"plugin:demo|read", bad_url}};
    static constexpr def::CommandGrants with_bad_label[] = {{"plugin:demo|read", bad_label}};
    static constexpr std::string_view bad_scope[] = {"{url:"};
    static constexpr def::GlobalScope with_bad_scope[] = {{"demo", bad_scope, {}}};
    // Each table position, and a frontend address without a scheme, must make from_definitions
    // fail with a message naming the offending pattern or setting.
    const struct {
        def::Tables tables;
        LocalContent local;
        const char* mentions;
    } cases[] = {
        {{{}, with_bad_url, {}, {}, false, {}}, {}, "https://example.com/:id"},
        {{{}, {}, with_bad_url, {}, false, {}}, {}, "https://example.com/:id"},
        {{{}, with_bad_label, {}, {}, false, {}}, {}, "main["},
        {{{}, {}, {}, {}, false, bad_label}, {}, "main["},
        {{{}, {}, {}, with_bad_scope, false, {}}, {}, "{url:"},
        {{}, {"portal.example.com", {}}, "frontend address"},
    };
    // Each case must fail on its own; a success would mean that slot's patterns are never
    // compiled.
    for (const auto& c : cases) {
        auto acl = AccessControl::from_definitions(c.tables, c.local);
        ASSERT_FALSE(acl) << c.mentions;
        EXPECT_NE(acl.error().find(c.mentions), std::string::npos) << acl.error();
    }
}

}  // namespace

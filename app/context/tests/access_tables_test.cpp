// The compiled access-control tables of this build: the manifests, what their
// references grant, the resolved command permissions, and the check over every
// granted command from every kind of page and window.
#include "tarnu/context.hpp"
#include "tarnu/context_builder.hpp"

#include <shell/access_control.hpp>

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace shell::acl;
using Names = std::vector<std::string>;

// Checks the access-control tables compiled into this build through the AccessControl object that
// build_context produces. The fixture builds a fresh context for each test and keeps its access
// control. It reads the production, UK and staging domains from compiled_sources, so the expected
// origins follow whatever domains the build used. The tests go from the raw manifests, to what a
// permission reference expands to, to the resolved per-command entries. They then check the
// verdicts of check and check_app_command for every granted command, a set of refused commands and
// the application commands, over a fixed list of admitted and refused pages and windows.
class AccessTables : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test builds its own context; a failed build stops the test here, before acl is ever
        // used.
        auto built = tarnu::build_context();
        ASSERT_TRUE(built) << built.error();
        // The context holds its access control through a pointer of another type; the cast gives
        // null unless the object really is an AccessControl, and the next assertion catches that.
        acl = std::dynamic_pointer_cast<const AccessControl>(built->acl);
        ASSERT_NE(acl, nullptr);
    }
    const Table<Manifest>& manifests() const { return acl->manifests().manifests; }

    // Commands a reference allows, in grant order.
    Names allows(std::string_view reference) const {
        // An unknown or malformed reference makes expand fail; the expectation reports the error,
        // and the loop below then walks an empty list, so the result is empty instead of a crash.
        auto granted = acl->manifests().expand(reference);
        EXPECT_TRUE(granted) << granted.error();
        Names out;
        // Each granted permission appends its whole allow list in grant order, so a command named
        // by two permissions appears twice.
        for (const auto& g : granted.value_or(std::vector<GrantedPermission>{}))
            out.insert(out.end(), g.permission->allow.begin(), g.permission->allow.end());
        return out;
    }

    std::shared_ptr<const AccessControl> acl;
    // Declared before the three domain strings, so it is bound before their initialisers read it;
    // members are initialised in declaration order, not in the order of a constructor list.
    const tarnu::ContextSources& src = tarnu::compiled_sources();
    const std::string prod{src.production_domain}, uk{src.uk_domain}, staging{src.staging_domain};
};

// The commands granted to window "main", by plug-in name.
const std::map<std::string, Names> granted_commands = {
    {"app", {"identifier", "name", "tauri_version", "version"}},
    {"dialog", {"ask", "confirm", "message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"restart"}},
    {"resources", {"close"}},
    {"tarnuextra", {"check_permissions", "device_info", "keycloak_delete_tokens", "keycloak_get_tokens",
                    "keycloak_save_tokens", "request_permissions", "wifi_status"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
              "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
                "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
                "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                "primary_monitor", "scale_factor", "set_title", "theme", "title"}},
};

// Turns granted_commands into the check keys "plugin:<name>|<command>", e.g.
// "plugin:window|set_title". The twelve plug-ins give 4+5+4+22+2+8+1+1+7+11+4+27 = 96 keys, the
// exact set ResolvedPermissions expects.
std::set<std::string> granted_keys() {
    std::set<std::string> keys;
    for (const auto& [plugin, commands] : granted_commands)
        for (const auto& c : commands) keys.insert("plugin:" + plugin + "|" + c);
    return keys;
}

TEST_F(AccessTables, ManifestsWithTheirPermissionsAndDefaultSets) {
    // One row per manifest, compared by position with the table's iteration, so the rows must stay
    // in this ascending key order: key, number of permissions, number of members in its default
    // set.
    const std::vector<std::tuple<std::string, std::size_t, std::size_t>> expected = {
        {"core", 0, 9},           {"core:app", 22, 4},      {"core:event", 8, 4},    {"core:image", 10, 5},
        {"core:menu", 44, 22},    {"core:path", 16, 8},     {"core:resources", 2, 1}, {"core:tray", 22, 11},
        {"core:webview", 36, 4},  {"core:window", 148, 26}, {"dialog", 10, 5},       {"log", 2, 1},
        {"opener", 7, 3},         {"process", 4, 2},        {"tarnuextra", 14, 2},   {"updater", 8, 4},
        {"window-state", 6, 3},
    };
    // Summed over every manifest and checked after the loop: the permission counts add up to 359
    // and the default-set sizes to 114.
    std::size_t permissions = 0, members = 0;
    ASSERT_EQ(manifests().size(), expected.size());
    auto it = manifests().begin();
    for (const auto& [key, permission_count, member_count] : expected) {
        // The iterator moves one step per expected row; the size assertion above keeps it from
        // running past the end.
        const auto& [actual_key, m] = *it++;
        EXPECT_EQ(actual_key, key);
        EXPECT_EQ(m.permissions.size(), permission_count) << key;
        ASSERT_TRUE(m.default_set) << key;
        EXPECT_EQ(m.default_set->identifier, "default");
        EXPECT_EQ(m.default_set->description, "");
        EXPECT_EQ(m.default_set->permissions.size(), member_count) << key;
        EXPECT_TRUE(m.sets.empty());
        EXPECT_FALSE(m.global_scope_schema);
        for (const auto& [id, p] : m.permissions) {
            EXPECT_EQ(p.identifier, id);
            EXPECT_FALSE(p.description) << key << ":" << id;
            // allow-/deny- and one command, named by the identifier (one exception, with a scope).
            if (id == "allow-default-urls") continue;
            // Every other permission is named after its effect and its single command, with
            // underscores turned into hyphens. For example, command set_title gives
            // allow-set-title. Such a permission lists nothing under the opposite effect and has
            // no scope.
            const bool allow = id.starts_with("allow-");
            ASSERT_TRUE(allow || id.starts_with("deny-")) << id;
            const auto& commands = allow ? p.allow : p.deny;
            ASSERT_EQ(commands.size(), 1u) << key << ":" << id;
            EXPECT_TRUE((allow ? p.deny : p.allow).empty());
            std::string hyphened = commands[0];
            std::ranges::replace(hyphened, '_', '-');
            EXPECT_EQ(id, (allow ? "allow-" : "deny-") + hyphened);
            EXPECT_FALSE(p.scope_allow || p.scope_deny) << key << ":" << id;
        }
        permissions += m.permissions.size();
        members += m.default_set->permissions.size();
    }
    EXPECT_EQ(permissions, 359u);
    EXPECT_EQ(members, 114u);
}

TEST_F(AccessTables, TheTarnuextraManifestInFull) {
    const auto& m = manifests().at("tarnuextra");
    // The default set holds only the two permission-handling allows, so each other tarnuextra
    // command granted to main must be referenced on its own.
    EXPECT_EQ(m.default_set->permissions, (Names{"allow-check-permissions", "allow-request-permissions"}));
    const Names commands = {"check_permissions",   "device_info",         "keycloak_delete_tokens",
                            "keycloak_get_tokens", "keycloak_save_tokens", "request_permissions", "wifi_status"};
    Names ids;
    for (const auto& [id, p] : m.permissions) ids.push_back(id);
    Names expected;
    // Expected identifiers: the seven allow- forms, then the seven deny- forms, each in command
    // order. Comparing them with ids also checks that the manifest iterates in exactly this order.
    for (const char* effect : {"allow-", "deny-"})
        for (auto c : commands) {
            std::ranges::replace(c, '_', '-');
            expected.push_back(effect + c);
        }
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(m.permissions.at("deny-wifi-status").deny, Names{"wifi_status"});
    // get_insets is registered by the plug-in, but no permission names it.
    for (const auto& [id, p] : m.permissions) EXPECT_EQ(id.find("insets"), std::string::npos);
}

TEST_F(AccessTables, WhatReferencesGrant) {
    EXPECT_EQ(allows("tarnuextra:default"), (Names{"check_permissions", "request_permissions"}));
    EXPECT_EQ(allows("process:allow-restart"), Names{"restart"});
    EXPECT_EQ(allows("process:default"), (Names{"exit", "restart"}));
    EXPECT_EQ(allows("core:window:allow-set-title"), Names{"set_title"});
    EXPECT_TRUE(acl->manifests().expand("core:window:allow-set-title")->at(0).permission->deny.empty());
    EXPECT_EQ(allows("opener:default"), (Names{"open_url", "reveal_item_in_dir"}));
    auto opener = acl->manifests().expand("opener:default");
    ASSERT_TRUE(opener);
    // opener:default expands to three permissions but allows only two commands; the third carries
    // a four-entry URL scope, the same count as the opener global scope checked in
    // ResolvedPermissions.
    ASSERT_EQ(opener->size(), 3u);
    ASSERT_TRUE(opener->at(2).permission->scope_allow);
    EXPECT_EQ(opener->at(2).permission->scope_allow->size(), 4u);
    // core:default is the union of the nine module sets, webview and image included.
    const auto all = allows("core:default");
    // The nine module default sets from the manifest table: path 8, app 4, window 26, webview 4,
    // event 4, image 5, resources 1, menu 22 and tray 11, which total 85.
    EXPECT_EQ(all.size(), 8u + 4 + 26 + 4 + 4 + 5 + 1 + 22 + 11);
    for (const char* c : {"get_all_webviews", "from_bytes", "resolve_directory", "set_show_menu_on_left_click"})
        EXPECT_NE(std::ranges::find(all, c), all.end()) << c;
    // An unknown plug-in, a permission the manifest does not define, a set name with no plug-in,
    // and nothing after the prefix must all fail to expand.
    for (const char* bad : {"nothing:default", "tarnuextra:allow-get-insets", "default", "core:"})
        EXPECT_FALSE(acl->manifests().expand(bad)) << bad;
}

TEST_F(AccessTables, ResolvedPermissions) {
    const auto& r = acl->resolved();
    std::set<std::string> keys;
    for (const auto& [key, entries] : r.allowed) keys.insert(key);
    // The resolved allow table holds exactly the granted keys, so nothing is allowed beyond what
    // granted_commands lists.
    EXPECT_EQ(keys, granted_keys());
    EXPECT_EQ(r.allowed.size(), 96u);
    // Entry 0 is the local-content one, so entry i is matched against remote[i - 1]. The list
    // order is the order the resolved entries must carry.
    const std::vector<std::string> remote = {"https://*." + prod,      "https://*." + staging, "https://*." + uk,
                                             "https://*.*." + prod,    "http://localhost",     "http://*.localhost"};
    for (const auto& [key, entries] : r.allowed) {
        // Seven entries per command: one for local content and one per remote pattern. Each entry
        // is limited to window main and has an empty webview list and no scope.
        ASSERT_EQ(entries.size(), 7u) << key;
        EXPECT_FALSE(entries[0].remote) << key << ": the first entry admits local content";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i > 0) {
                ASSERT_TRUE(entries[i].remote) << key << " #" << i;
                EXPECT_EQ(entries[i].remote->text(), remote[i - 1]);
            }
            ASSERT_EQ(entries[i].windows.size(), 1u);
            EXPECT_EQ(entries[i].windows[0].text(), "main");
            EXPECT_TRUE(entries[i].webviews.empty());
            EXPECT_FALSE(entries[i].scope);
        }
    }
    EXPECT_TRUE(r.denied.empty());
    EXPECT_TRUE(r.command_scopes.empty());
    EXPECT_FALSE(r.app_command_check);
    // The opener plug-in has the only global scope, allowing mailto, tel, http and https URLs and
    // denying none.
    ASSERT_EQ(r.global_scopes.size(), 1u);
    const auto* opener = acl->global_scope("opener");
    ASSERT_NE(opener, nullptr);
    EXPECT_EQ(opener->allow, (std::vector<nlohmann::json>{{{"url", "mailto:*"}}, {{"url", "tel:*"}},
                                                          {{"url", "http://*"}}, {{"url", "https://*"}}}));
    EXPECT_TRUE(opener->deny.empty());
}

// A page URL, and whether a call from it in window main must be admitted.
struct Page {
    std::string url;
    bool admitted;
};

// Admitted pages are the portal itself, https hosts one or two labels under the production domain,
// https hosts one label under the UK or staging domain, and http localhost or its subdomains on
// any port and path. Refused pages are the bare production domain, http on its hosts, a host that
// merely begins with the portal host, IP literals, https on localhost, and about:blank.
std::vector<Page> pages(const std::string& prod, const std::string& uk, const std::string& staging) {
    return {
        {"https://portal." + prod + "/", true},  // local content
        {"https://portal." + prod + "/any/path?code=1#top", true},
        {"https://www." + prod + "/", true},
        {"https://a.b." + prod + "/x", true},
        {"https://shop." + uk + "/", true},
        {"https://app." + staging + "/", true},
        {"http://localhost/", true},
        {"http://localhost:5173/dev", true},
        {"http://x.localhost:8080/", true},
        {"https://" + prod + "/", false},
        {"http://www." + prod + "/", false},
        {"http://portal." + prod + "/", false},
        {"https://portal." + prod + ".evil.test/", false},
        {"https://192.0.2.1/", false},
        {"http://127.0.0.1:8080/", false},
        {"https://localhost/", false},
        {"about:blank", false},
    };
}

TEST_F(AccessTables, EveryGrantedCommandFromEveryPageAndWindow) {
    for (const auto& key : granted_keys()) {
        for (const auto& page : pages(prod, uk, staging)) {
            for (const char* window : {"main", "other", "Main"}) {
                // Only window main on an admitted page passes; expecting "Main" to be refused
                // requires window names to match case-sensitively.
                const bool expected = page.admitted && std::string_view(window) == "main";
                // 96 keys × 17 pages × 3 windows gives 4896 verdicts; the window name is passed
                // for both labels of the origin.
                auto verdict = acl->check(key, shell::CallOrigin{window, window, page.url, 1});
                ASSERT_EQ(verdict.has_value(), expected) << key << " from " << page.url << " in " << window;
                if (!verdict) {
                    // A refusal's message must name the refused command key.
                    ASSERT_NE(verdict.error().find(key), std::string::npos);
                }
            }
        }
    }
}

TEST_F(AccessTables, CommandsNoCapabilityGrantsAreRefusedEverywhere) {
    // The starting list holds commands that no granted permission names, commands held only in an
    // ungranted default set, and an unknown plug-in. The calls below add every image, webview and
    // window-state command, and every window command that main is not granted.
    Names refused = {"plugin:tarnuextra|get_insets", "plugin:process|exit", "plugin:opener|open_path",
                     "plugin:log|log", "plugin:app|app_show", "plugin:nothing|at_all"};
    const auto add_all = [&](const std::string& manifest, const std::string& plugin) {
        // Each allow permission in these manifests names a single command, so every command the
        // manifest defines is appended once.
        for (const auto& [id, p] : manifests().at(manifest).permissions)
            for (const auto& c : p.allow) refused.push_back("plugin:" + plugin + "|" + c);
    };
    add_all("core:image", "image");
    add_all("core:webview", "webview");
    add_all("window-state", "window-state");
    const auto& window = granted_commands.at("window");
    std::size_t window_refused = 0;
    for (const auto& [id, p] : manifests().at("core:window").permissions)
        for (const auto& c : p.allow)
            if (std::ranges::find(window, c) == window.end()) {
                refused.push_back("plugin:window|" + c);
                ++window_refused;
            }
    // core:window has 148 permissions, 74 of them allow- permissions with one command each; taking
    // away the 27 granted window commands leaves 47.
    EXPECT_EQ(window_refused, 74u - 27u);
    // Each of these must be refused from every page in window main, admitted pages included.
    for (const auto& key : refused)
        for (const auto& page : pages(prod, uk, staging))
            EXPECT_FALSE(acl->check(key, shell::CallOrigin{"main", "main", page.url, 1})) << key << " from " << page.url;
}

TEST_F(AccessTables, CoreCommandsOnlyFromTheAdmittedWindowAndOrigins) {
    // Application commands are checked by plain name, without the plugin: prefix.
    const Names core = {"first_scan", "refresh_scan", "get_or_create_tarnu_config", "update_tarnu_config",
                        "mac_from_ip", "get_mac_addresses", "get_if_addresses"};
    for (const auto& command : core) {
        for (const auto& page : pages(prod, uk, staging)) {
            // From main the verdict follows the page list exactly; from any other window each
            // command is refused.
            EXPECT_EQ(acl->check_app_command(command, shell::CallOrigin{"main", "main", page.url, 1}).has_value(),
                      page.admitted)
                << command << " from " << page.url;
            EXPECT_FALSE(acl->check_app_command(command, shell::CallOrigin{"other", "other", page.url, 1}));
        }
    }
}

}  // namespace

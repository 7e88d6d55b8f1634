// Dispatcher routing, the access-check place, argument errors, the resolver's
// exactly-once rule and the builder's order of set-up.
#include "harness.hpp"

#include "shell/acl.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using shell_test::Recorder;
using shell_test::TestApp;

// Sets up plug-in `things` and the command table. Both record every command they see in `seen`. A
// handler returns true when it has answered and false for "not found". For `things`, `known`
// resolves, `throws` throws, and anything else returns false.
shell::Builder routing_builder(std::vector<std::string>* seen) {
    shell::Builder b;
    b.plugin({"things", nullptr, [seen](shell::Invoke& inv) {
                  seen->push_back(std::string(inv.plugin_name()) + "/" + std::string(inv.plugin_command()));
                  // The comma expression answers first and then reports the command as handled.
                  if (inv.plugin_command() == "known") return inv.resolver.resolve("plugin ok"), true;
                  if (inv.plugin_command() == "throws") throw std::runtime_error("bad state");
                  return false;
              }});
    b.invoke_handler([seen](shell::Invoke& inv) {
        seen->push_back("table/" + inv.command);
        if (inv.command == "first_scan") return inv.resolver.resolve(42), true;
        // The table moves the resolver out and rejects through its own copy, then returns false.
        // The dispatcher's resolver is left moved-from and counts as answered, so no "not found"
        // is added. The case table expects the owner's text.
        if (inv.command == "moved_out") {
            auto keep = std::move(inv.resolver);  // the table took it and answers later
            keep.reject("answered by its new owner");
            return false;
        }
        return false;
    });
    return b;
}

TEST(Dispatch, RoutesAndRejectsUnknownCommandsWithPlainText) {
    std::vector<std::string> seen;
    // The plug-in cases need a context that grants them, because a default context refuses every
    // plug-in call.
    TestApp t(routing_builder(&seen), shell_test::allowing_context());
    struct Case {
        std::string command;
        bool ok;
        json value;
    } cases[] = {
        {"first_scan", true, 42},
        {"first_scan1", false, "Command first_scan1 not found"},
        {"FIRST_SCAN", false, "Command FIRST_SCAN not found"},
        {"plugin:things|known", true, "plugin ok"},
        {"plugin:things|unknown", false, "Command plugin:things|unknown not found"},
        {"plugin:nothing|known", false, "Command plugin:nothing|known not found"},
        {"plugin:things", false, "Command plugin:things not found"},
        {"plugin:things|throws", false, "Command plugin:things|throws failed: bad state"},
        {"moved_out", false, "answered by its new owner"},
    };
    for (const auto& c : cases) {
        auto rec = t.call(c.command);
        // Each call, whether found, missing, throwing or moved out, settles its recorder exactly
        // once.
        ASSERT_EQ(rec->count(), 1u) << c.command;
        EXPECT_EQ(rec->ok(), c.ok) << c.command;
        EXPECT_EQ(rec->value(), c.value) << c.command;
    }
    // Plug-in commands never reach the table, and core commands never reach plug-ins.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "table/plugin:things|known"), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "things/known"), 1);
}

// Logs every check as key@window@url. It refuses every window but `main`, using the key in the
// message. check is const, so the log and its lock are mutable.
struct RecordingAcl final : shell::Acl {
    std::expected<void, std::string> check(std::string_view key, const shell::CallOrigin& origin) const override {
        std::lock_guard lock(mutex);
        checks.push_back(std::string(key) + "@" + origin.window_label + "@" + origin.url);
        if (origin.window_label != "main") return std::unexpected(std::string(key) + " not allowed");
        return {};
    }
    mutable std::mutex mutex;
    mutable std::vector<std::string> checks;
};

TEST(Dispatch, AccessCheckGuardsPluginCommandsOnly) {
    std::vector<std::string> seen;
    auto acl = std::make_shared<RecordingAcl>();
    shell::Context context;
    context.acl = acl;
    TestApp t(routing_builder(&seen), std::move(context));

    // The third and fourth arguments of call are the window label and the page URL.
    auto refused = t.call("plugin:things|known", json::object(), "other", "https://x.test/");
    EXPECT_FALSE(refused->ok());
    EXPECT_EQ(refused->value(), "plugin:things|known not allowed");
    // The refusal came before the plug-in body, so `seen` stays empty.
    EXPECT_TRUE(seen.empty()) << "a refused command ran";

    auto allowed = t.call("plugin:things|known", json::object(), "main", "https://x.test/a");
    EXPECT_TRUE(allowed->ok());
    // Even unknown plug-ins are checked first: the check decides before any lookup.
    auto unknown = t.call("plugin:nothing|x", json::object(), "other");
    EXPECT_EQ(unknown->value(), "plugin:nothing|x not allowed");

    auto core_cmd = t.call("first_scan", json::object(), "other");
    EXPECT_TRUE(core_cmd->ok()) << "core commands are not checked";
    // Only the three plug-in calls appear; `first_scan` was never checked. The third entry shows
    // the URL call uses when none is given.
    EXPECT_EQ(acl->checks, (std::vector<std::string>{"plugin:things|known@other@https://x.test/",
                                                     "plugin:things|known@main@https://x.test/a",
                                                     "plugin:nothing|x@other@http://127.0.0.1/"}));
}

// An access control that also restricts the application's own commands.
struct AppCommandAcl final : shell::Acl {
    // Plug-in keys all pass. check_app_command refuses the application's own commands from any
    // window but `main`.
    std::expected<void, std::string> check(std::string_view, const shell::CallOrigin&) const override { return {}; }
    std::expected<void, std::string> check_app_command(std::string_view command,
                                                       const shell::CallOrigin& origin) const override {
        if (origin.window_label != "main") return std::unexpected(std::string(command) + " refused");
        return {};
    }
};

TEST(Dispatch, AppCommandCheckDecidesBeforeTheTable) {
    std::vector<std::string> seen;
    shell::Context context;
    context.acl = std::make_shared<AppCommandAcl>();
    TestApp t(routing_builder(&seen), std::move(context));

    auto refused = t.call("first_scan", json::object(), "other");
    EXPECT_FALSE(refused->ok());
    EXPECT_EQ(refused->value(), "first_scan refused");
    auto unknown = t.call("no_such_command", json::object(), "other");
    // The refusal comes before the table lookup, so an unknown command gets "refused" and not "not
    // found".
    EXPECT_EQ(unknown->value(), "no_such_command refused");
    EXPECT_TRUE(seen.empty()) << "the command table ran for a refused call";

    auto allowed = t.call("first_scan", json::object(), "main");
    EXPECT_TRUE(allowed->ok());
    EXPECT_EQ(seen, std::vector<std::string>{"table/first_scan"});
}

// A default Context grants no plug-in command, including the built-in `event` plug-in, unknown
// plug-ins and a name without `|`. Each is refused with the "not allowed by ACL" text before
// lookup.
TEST(Dispatch, WithoutAccessTablesEveryPluginCallIsRefused) {
    std::vector<std::string> seen;
    TestApp t(routing_builder(&seen));  // a context with no tables
    for (const std::string command : {"plugin:things|known", "plugin:things|throws", "plugin:event|emit",
                                      "plugin:nothing|x", "plugin:things"}) {
        auto rec = t.call(command, json{{"event", "e"}});
        ASSERT_EQ(rec->count(), 1u) << command;
        EXPECT_FALSE(rec->ok()) << command;
        EXPECT_EQ(rec->value(), "Command " + command + " not allowed by ACL");
    }
    EXPECT_TRUE(seen.empty()) << "a plug-in body ran without a grant";
    // Core commands bypass the plug-in gate, so the table still answers this one.
    EXPECT_TRUE(t.call("first_scan")->ok()) << "core commands do not pass the gate";
}

// receive parses the body itself: `cmd` is the command, `args` the arguments and `page` the nonce
// seen in origin.page_nonce. A null or missing `args` becomes an empty object, and a missing or
// negative `page` becomes nonce 0. Bodies that cannot be read are rejected with a "malformed call"
// text and never reach the command.
TEST(Receive, ReadsTheBodyOnTheRuntimeAndRefusesWhatItCannotRead) {
    std::mutex mutex;
    std::vector<json> seen;  // what the command saw: args and the page's nonce
    shell::Builder b;
    b.invoke_handler([&](shell::Invoke& inv) {
        if (inv.command != "look") return false;
        std::lock_guard lock(mutex);
        seen.push_back({{"args", inv.args}, {"nonce", inv.origin.page_nonce}});
        return inv.resolver.resolve(nullptr), true;
    });
    TestApp t(std::move(b));
    // With the body's own object: exactly 512 levels, and one more.
    const std::string at_limit = std::string(511, '[') + std::string(511, ']');
    const std::string beyond = std::string(512, '[') + std::string(512, ']');
    struct Case {
        std::string body;
        bool ok;
        json seen_or_error;
    } cases[] = {
        {R"({"cmd":"look","args":{"a":1},"page":4503599627370495})", true,
         {{"args", {{"a", 1}}}, {"nonce", 4503599627370495ull}}},
        {R"({"cmd":"look","args":null,"page":-3})", true, {{"args", json::object()}, {"nonce", 0}}},
        {R"({"cmd":"look"})", true, {{"args", json::object()}, {"nonce", 0}}},
        {R"({"cmd":"look","args":)" + at_limit + "}", true, {{"args", json::parse(at_limit)}, {"nonce", 0}}},
        {R"({"cmd":"look","args":)" + beyond + "}", false, "malformed call: nested deeper than 512 levels"},
        {"{\"cmd\":", false, "malformed call: not a JSON object"},
        {"\"look\"", false, "malformed call: not a JSON object"},
        {R"({"cmd":7})", false, "malformed call: no command name"},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex);
            seen.clear();
        }
        auto rec = std::make_shared<Recorder>();
        t.core().receive(shell::CallOrigin{"main", "main", "http://127.0.0.1:1/p?secret", 1}, c.body,
                         shell::Resolver(rec));
        // receive answers asynchronously on the runtime, so the test waits for the recorder before
        // reading it.
        ASSERT_TRUE(rec->wait()) << c.body.substr(0, 60);
        EXPECT_EQ(rec->ok(), c.ok) << c.body.substr(0, 60);
        std::lock_guard lock(mutex);
        if (c.ok) {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0], c.seen_or_error) << c.body.substr(0, 60);
        } else {
            EXPECT_TRUE(seen.empty());
            EXPECT_EQ(rec->value(), c.seen_or_error);
        }
    }
}

// A missing key and a key holding null give the same "missing required key" error, naming both key
// and command. A value of the wrong type fails with the same prefix. std::optional<T> turns only a
// missing key into nullopt; a present value of the wrong type still fails.
TEST(Arguments, ErrorsNameKeyAndCommand) {
    TestApp t;
    auto rec = std::make_shared<Recorder>();
    shell::Invoke inv{"mac_from_ip", json{{"ip", "10.0.0.1"}, {"forcePing", "yes"}, {"none", nullptr}},
                      shell::CallOrigin{}, t.handle(), shell::Resolver(rec)};
    EXPECT_EQ(shell::arg<std::string>(inv, "ip").value(), "10.0.0.1");
    EXPECT_EQ(shell::arg<std::string>(inv, "missing").error(),
              "invalid args `missing` for command `mac_from_ip`: missing required key missing");
    EXPECT_EQ(shell::arg<std::string>(inv, "none").error(),
              "invalid args `none` for command `mac_from_ip`: missing required key none");
    const auto wrong = shell::arg<bool>(inv, "forcePing");
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().starts_with("invalid args `forcePing` for command `mac_from_ip`: ")) << wrong.error();
    EXPECT_EQ(shell::arg<std::optional<std::string>>(inv, "missing").value(), std::nullopt);
    EXPECT_EQ(shell::arg<std::optional<std::string>>(inv, "ip").value(), "10.0.0.1");
    EXPECT_FALSE(shell::arg<std::optional<int>>(inv, "ip"));
}

// Only the first answer counts; later resolve and reject calls are ignored, and answered() is true
// afterwards.
TEST(Resolver, AnswersExactlyOnce) {
    {
        auto rec = std::make_shared<Recorder>();
        shell::Resolver r(rec);
        r.resolve(1);
        r.resolve(2);
        r.reject("late");
        EXPECT_TRUE(r.answered());
        ASSERT_EQ(rec->count(), 1u);
        EXPECT_EQ(rec->value(), 1);
    }
    {
        // Dropped unanswered: the page's promise still settles, once.
        auto rec = std::make_shared<Recorder>();
        { shell::Resolver r(rec); }
        // Destroying an unanswered resolver rejects it, so the recorder gets exactly one failed
        // answer.
        ASSERT_EQ(rec->count(), 1u);
        EXPECT_FALSE(rec->ok());
    }
    {
        // Moving hands over the duty; assigning over an unanswered resolver settles it.
        auto first = std::make_shared<Recorder>();
        auto second = std::make_shared<Recorder>();
        shell::Resolver a(first);
        shell::Resolver b(std::move(a));
        // A moved-from resolver reports answered, so it will neither answer nor reject on
        // destruction.
        EXPECT_TRUE(a.answered());
        shell::Resolver c(second);
        // Assigning over `c` first settles `c`'s own unanswered duty toward `second`. After that
        // `c` holds the duty toward `first`.
        c = std::move(b);
        EXPECT_EQ(second->count(), 1u);
        EXPECT_EQ(first->count(), 0u);
        c.resolve("x");
        EXPECT_EQ(first->count(), 1u);
        EXPECT_EQ(first->value(), "x");
    }
}

// Plug-in setups run in registration order, then the setup hook. All of them see state managed by
// earlier ones. manage keeps one object per type and refuses a second, and state<T> is null for a
// type never managed.
TEST(Builder, RunsPluginSetupsInOrderThenTheHook) {
    std::vector<std::string> order;
    shell::Builder b;
    for (std::string name : {"opener", "process", "dialog"})
        b.plugin({name, [&order, name](shell::AppHandle& app) -> std::expected<void, std::string> {
                      order.push_back(name);
                      if (name == "opener") app.manage(std::make_shared<int>(7));
                      return {};
                  },
                  nullptr});
    b.setup([&](shell::AppHandle app) -> std::expected<void, std::string> {
        order.push_back("hook");
        EXPECT_EQ(*app.state<int>(), 7);
        EXPECT_FALSE(app.manage(std::make_shared<int>(8))) << "one object per type";
        return {};
    });
    EXPECT_EQ(b.plugin_names(), (std::vector<std::string>{"opener", "process", "dialog"}));
    TestApp t(std::move(b));
    EXPECT_EQ(order, (std::vector<std::string>{"opener", "process", "dialog", "hook"}));
    EXPECT_EQ(*t.handle().state<int>(), 7);
    EXPECT_EQ(t.handle().state<double>(), nullptr);
}

TEST(Builder, ReportsAFailingSetup) {
    shell::Builder b;
    bool later_ran = false;
    // The setup returns an error, which stops the build.
    b.plugin({"broken", [](shell::AppHandle&) -> std::expected<void, std::string> { return std::unexpected(std::string("no keychain")); }, nullptr});
    b.setup([&](shell::AppHandle) -> std::expected<void, std::string> {
        later_ran = true;
        return {};
    });
    auto built = b.build(shell::Context{}, std::make_unique<shell_test::FakeFrontend>());
    ASSERT_FALSE(built);
    // The error names the plug-in and wraps its message, and the later hook never runs.
    EXPECT_EQ(built.error(), "plugin broken failed to set up: no keychain");
    EXPECT_FALSE(later_ran);
}

// Windows are created through the front end. Closing one of two leaves the app running; closing
// the last one quits with exit code 0.
TEST(Windows, ClosingTheLastWindowQuits) {
    TestApp t;
    t.handle().core()->frontend().create_window(shell::WindowConfig{.label = "a"});
    t.handle().core()->frontend().create_window(shell::WindowConfig{.label = "b"});
    EXPECT_TRUE(t.handle().get_window("a"));
    EXPECT_FALSE(t.handle().get_window("zzz"));
    t.frontend->close("a");
    EXPECT_FALSE(t.frontend->quit_called);
    t.frontend->close("b");
    EXPECT_TRUE(t.frontend->quit_called);
    EXPECT_EQ(t.frontend->exit_code, 0);
}

}  // namespace

// The plug-in's command table over a real shell core (no window system): which names
// it takes, argument rules, the answers that need neither keychain nor profiler.
#include "commands.hpp"
#include "lib.hpp"

#include "harness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using json = nlohmann::json;

// Builds a shell test application, with or without the plug-in registered, and passes calls
// straight to the plug-in's handler instead of the shell's dispatch.
struct PluginApp {
    explicit PluginApp(bool with_plugin = true) : app(builder(with_plugin)) {}
    static shell::Builder builder(bool with_plugin) {
        shell::Builder b;
        // Without the plug-in the handler is still called directly, but the Tarnuextra state is
        // never managed, which the fatal-error test relies on.
        if (with_plugin) b.plugin(tarnuextra::init());
        return b;
    }
    struct Call {
        bool taken;
        bool answered_at_once;
        // Shared so the recorder outlives the call when the answer comes after it returns.
        std::shared_ptr<shell_test::Recorder> rec;
    };
    // Hands the call to the plug-in's handler as the shell does after its access check.
    Call call(std::string name, json args = json::object()) {
        auto rec = std::make_shared<shell_test::Recorder>();
        // The command name carries the plug-in's prefix; the origin and app handle are fixed test
        // values.
        shell::Invoke inv{"plugin:tarnuextra|" + name, std::move(args),
                          shell::CallOrigin{"main", "main", "http://localhost/", 1}, app.handle(), shell::Resolver(rec)};
        // taken is false for names outside the plug-in's table; answered is read right away,
        // before any deferred work could finish.
        const bool taken = tarnuextra::invoke_handler(inv);
        return {taken, inv.resolver.answered(), rec};
    }
    shell_test::TestApp app;
};

TEST(TarnuextraCommands, NamesOutsideTheTableAreLeftToTheShell) {
    PluginApp p;
    // Near misses: wrong case, extra or missing letters, a trailing blank or newline, and the
    // empty name.
    for (const char* name : {"get_inset", "Get_insets", "get_insets ", "wifi_Status", "device_info\n", "",
                             "check_permission", "request_permissionz", "keycloak_get_token", "keycloak_save_tokenS",
                             "keycloak_delete_token", "keycloak_delete_tokens_", "wifi_status_", "get_insets_x"}) {
        const auto call = p.call(name);
        EXPECT_FALSE(call.taken) << name;
        EXPECT_FALSE(call.answered_at_once) << name;  // left for the shell to answer
    }
}

TEST(TarnuextraCommands, InsetsAndPermissionAnswers) {
    PluginApp p;
    struct Case {
        std::string name;
        json args;
        std::string answer;
    };
    // Permission commands answer granted for every well-formed argument.
    const std::string granted = R"({"wifiPermission":"granted"})";
    const Case cases[] = {
        {"get_insets", json::object(), R"({"top":0.0,"right":0.0,"bottom":0.0,"left":0.0})"},
        {"check_permissions", json::object(), granted},
        {"check_permissions", json::array({1, 2}), granted},
        {"request_permissions", json::object(), granted},
        {"request_permissions", {{"permissions", nullptr}}, granted},
        {"request_permissions", {{"permissions", json::array()}}, granted},
        {"request_permissions", {{"permissions", {"wifi", "location"}}}, granted},
    };
    for (const auto& c : cases) {
        auto [taken, answered, rec] = p.call(c.name, c.args);
        ASSERT_TRUE(taken) << c.name;
        // The answer may arrive after the call returns, so wait for it before reading.
        ASSERT_TRUE(rec->wait()) << c.name;
        EXPECT_TRUE(rec->ok()) << c.name << " " << c.args.dump();
        // As text: the insets must stay floating-point numbers (0.0).
        std::lock_guard lock(rec->mutex);
        // Parsing and re-dumping the expected text normalises spacing, so only the value
        // representation can differ.
        EXPECT_EQ(rec->answers.at(0).second.dump(), json::parse(c.answer).dump()) << c.name;
    }
}

TEST(TarnuextraCommands, ArgumentErrorsNameTheKeyAndTheCommand) {
    PluginApp p;
    struct Case {
        std::string name;
        json args;
        std::string key;
    };
    // Rejected: a non-array permissions value, an array with a non-string, and a non-object
    // argument; for saving, the first missing or non-string key in the order kcToken,
    // kcRefreshToken, kcIdToken is the one named.
    const Case cases[] = {
        {"request_permissions", {{"permissions", "wifi"}}, "permissions"},
        {"request_permissions", {{"permissions", {"wifi", 1}}}, "permissions"},
        {"request_permissions", {{"permissions", {{"a", "b"}}}}, "permissions"},
        {"request_permissions", json::array({1, 2, 3}), "permissions"},
        {"keycloak_save_tokens", json::object(), "kcToken"},
        {"keycloak_save_tokens", json::array({1, 2, 3}), "kcToken"},
        {"keycloak_save_tokens", {{"kcToken", "a"}, {"kcIdToken", "c"}}, "kcRefreshToken"},
        {"keycloak_save_tokens", {{"kcToken", "a"}, {"kcRefreshToken", 5}, {"kcIdToken", "c"}}, "kcRefreshToken"},
        {"keycloak_save_tokens", {{"kcToken", "a"}, {"kcRefreshToken", nullptr}, {"kcIdToken", "c"}}, "kcRefreshToken"},
        {"keycloak_save_tokens", {{"kcToken", "a"}, {"kcRefreshToken", "b"}}, "kcIdToken"},
    };
    for (const auto& c : cases) {
        auto [taken, answered, rec] = p.call(c.name, c.args);
        ASSERT_TRUE(taken);
        ASSERT_TRUE(rec->wait());
        EXPECT_FALSE(rec->ok()) << c.name << " " << c.args.dump();
        // The error answer is a plain string naming the key and the command.
        const auto text = rec->value().get<std::string>();
        EXPECT_TRUE(text.starts_with("invalid args `" + c.key + "` for command `")) << text;
        EXPECT_NE(text.find(c.name), std::string::npos) << text;
        // A rejected token argument never echoes a token.
        EXPECT_EQ(text.find("\"a\""), std::string::npos) << text;
    }
}

TEST(TarnuextraCommands, WithoutTheStateACommandEndsInAFatalError) {
    // No plug-in is registered, so the managed state is missing.
    PluginApp p(false);
    for (const char* name : {"get_insets", "check_permissions", "wifi_status", "keycloak_get_tokens"}) {
        auto [taken, answered, rec] = p.call(name);
        ASSERT_TRUE(taken);
        ASSERT_TRUE(rec->wait()) << name;
        EXPECT_FALSE(rec->ok());
        // The message names the state type that was looked up.
        EXPECT_EQ(rec->value(), "state not managed: tarnuextra::Tarnuextra") << name;
    }
    // Arguments are read first: a bad one is what the page hears.
    auto [taken, answered, rec] = p.call("request_permissions", {{"permissions", 1}});
    ASSERT_TRUE(rec->wait());
    EXPECT_TRUE(rec->value().get<std::string>().starts_with("invalid args `permissions`"));
}

TEST(TarnuextraCommands, ProfilerCommandsAnswerNullsWithoutTheTool) {
    // PATH must be set when the test starts, since its value is copied to be restored.
    const std::string saved = std::getenv("PATH");
    // The process id keeps the empty directory apart from other test processes.
    const auto empty = std::filesystem::temp_directory_path() / ("tarnuextra-empty-" + std::to_string(::getpid()));
    std::filesystem::create_directories(empty);
    ::setenv("PATH", empty.c_str(), 1);
    PluginApp p;
    // Both calls are made while PATH holds only the empty directory, so the profiler cannot be
    // found.
    auto [t1, a1, device] = p.call("device_info");
    auto [t2, a2, wifi] = p.call("wifi_status");
    // Both answers are awaited before PATH is restored, because the tool may be looked up after
    // the call returns.
    ASSERT_TRUE(device->wait());
    ASSERT_TRUE(wifi->wait());
    ::setenv("PATH", saved.c_str(), 1);
    std::filesystem::remove_all(empty);
    EXPECT_TRUE(device->ok());
    // Each missing reader leaves its fields null, but the desktop type is still given.
    EXPECT_EQ(device->value(), json::parse(R"({"type":"desktop","name":null,"os":null,"model":null,"product":null,)"
                                           R"("cpu":null,"ram":null})"));
    EXPECT_TRUE(wifi->ok());
    EXPECT_EQ(wifi->value(), json::parse(R"({"wifi":false,"vpn":false,"ssid":null,"frequency":null,"bssid":null})"));
}

}  // namespace

// The configuration store against real files: what each kind of config.json loads
// as, what is logged and what the file holds afterwards; the written form byte for
// byte; the update command; the command error kinds.
#include "command_error.hpp"
#include "task_support.hpp"
#include "update_config.hpp"

#include <config/store.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using tarnu::config::ConfigStore;
using tarnu::config::TarnuConfig;
using json = nlohmann::json;

// The result of one load: the config on success, otherwise the store's context text.
struct Loaded {
    std::optional<TarnuConfig> config;
    std::string error;  // the store's context text
};

// Runs one get_config_instance on the pool and copies the config out while the guard is still
// held.
Loaded load(ConfigStore& store, tarnu::config::StoreEnv env, boost::asio::thread_pool& pool) {
    auto task = [](ConfigStore& s, tarnu::config::StoreEnv e) -> shell::Task<Loaded> {
        auto guard = co_await s.get_config_instance(std::move(e));
        if (!guard) co_return Loaded{std::nullopt, guard.error().context};
        co_return Loaded{(*guard)->config, {}};
    };
    return core_test::run(pool, task(store, std::move(env)));
}

TarnuConfig make(std::optional<std::string> lander, std::optional<std::string> id, json web = json::object()) {
    return TarnuConfig{std::move(lander), std::move(id), std::move(web)};
}

TEST(ConfigStore, LoadsEachKindOfFile) {
    // The exact start of the single log line written when a file is replaced.
    const std::string parse_log = "error tarnu_lib::config failed to parse config file, creating a new one, ";
    struct Case {
        std::string name;
        std::string content;
        std::optional<TarnuConfig> expected;  // nullopt: replaced by the default
        bool replaced;
    };
    // The lander must be URL text or null. A known field that is repeated or of the wrong type
    // causes the file to be replaced. A repeated other key keeps its last value.
    const Case cases[] = {
        {"valid", R"({"defaultLander":"https://portal.example.com/x","installationId":"abc","theme":"dark"})",
         make("https://portal.example.com/x", "abc", {{"theme", "dark"}}), false},
        {"whitespace around", " \n\t{\"a\": 1}\n  ", make(std::nullopt, std::nullopt, {{"a", 1}}), false},
        {"nulls", R"({"defaultLander":null,"installationId":null,"k":"v"})", make(std::nullopt, std::nullopt, {{"k", "v"}}), false},
        {"repeated other key", R"({"k":1,"k":2})", make(std::nullopt, std::nullopt, {{"k", 2}}), false},
        {"other key null", R"({"k":null})", make(std::nullopt, std::nullopt, {{"k", nullptr}}), false},
        {"lander not a URL", R"({"defaultLander":"not a url","installationId":"keep-me"})", std::nullopt, true},
        {"lander not a text", R"({"defaultLander":5})", std::nullopt, true},
        {"id twice", R"({"installationId":"a","installationId":"b"})", std::nullopt, true},
        {"lander twice", R"({"defaultLander":null,"defaultLander":null})", std::nullopt, true},
        {"id not a text", R"({"installationId":42})", std::nullopt, true},
        {"array", R"([{"installationId":"a"}])", std::nullopt, true},
        {"trailing text", R"({"installationId":"a"} x)", std::nullopt, true},
        {"empty file", "", std::nullopt, true},
    };
    boost::asio::thread_pool pool(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = core_test::fresh_dir("config");
        core_test::write_file(dir / "config.json", c.content);
        core_test::LogCapture logs;
        ConfigStore store;
        auto got = load(store, core_test::env_for(dir, pool), pool);
        // A replaced file still loads successfully, as the default config.
        ASSERT_TRUE(got.config) << got.error;
        const auto lines = logs.lines();
        // Replacement means the default config, one log line, a file rewritten as "{}", and the
        // old content kept in config.json.bak.
        if (c.replaced) {
            EXPECT_EQ(*got.config, TarnuConfig{});
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].starts_with(parse_log)) << lines[0];
            EXPECT_GT(lines[0].size(), parse_log.size()) << "the reader's text follows";
            EXPECT_EQ(core_test::read_file(dir / "config.json"), "{}");
            EXPECT_EQ(core_test::read_file(dir / "config.json.bak"), c.content);
        } else {
            EXPECT_EQ(*got.config, *c.expected);
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(core_test::read_file(dir / "config.json"), c.content) << "a good file is not rewritten";
            EXPECT_FALSE(fs::exists(dir / "config.json.bak"));
        }
        // Exactly config.json remains, plus config.json.bak when the file was replaced.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), c.replaced ? 2 : 1)
            << "no temporary file is left";
    }
}

TEST(ConfigStore, FailuresLeaveTheStoreEmptyAndTheFileAlone) {
    boost::asio::thread_pool pool(2);
    struct Case {
        std::string name;
        std::function<tarnu::config::StoreEnv(const fs::path&)> setup;
        std::string error;
    };
    const Case cases[] = {
        {"invalid UTF-8",
         [&](const fs::path& dir) {
             // \xff\xfe is not valid UTF-8. This is a read error that fails the load, not a parse
             // error that replaces the file.
             core_test::write_file(dir / "config.json", "{\"k\":\"\xff\xfe\"}");
             return core_test::env_for(dir, pool);
         },
         "failed to read config file"},
        {"unreadable (a directory)",
         [&](const fs::path& dir) {
             // A directory in place of config.json cannot be read as a file.
             fs::create_directories(dir / "config.json" / "inside");
             return core_test::env_for(dir, pool);
         },
         "failed to read config file"},
        {"no config dir",
         [&](const fs::path&) {
             // The config-dir function itself fails here, so no path is ever tried.
             return tarnu::config::StoreEnv{
                 []() -> std::expected<fs::path, std::string> { return std::unexpected(std::string("no home")); },
                 pool.get_executor()};
         },
         "failed to get config dir"},
        {"dir cannot be created",
         [&](const fs::path& dir) {
             // A regular file in the path makes creating the directory fail.
             core_test::write_file(dir / "plain-file", "x");
             return core_test::env_for(dir / "plain-file" / "app", pool);
         },
         "failed to create config dir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = core_test::fresh_dir("config-fail");
        auto env = c.setup(dir);
        // Only the UTF-8 case leaves a regular file whose content can be compared afterwards.
        const bool had_file = fs::is_regular_file(dir / "config.json");
        const std::string before = had_file ? core_test::read_file(dir / "config.json") : "";
        ConfigStore store;
        // Reported on every call: a failed load is tried again and fails again.
        for (int call = 0; call < 2; ++call) {
            auto got = load(store, env, pool);
            EXPECT_FALSE(got.config);
            EXPECT_EQ(got.error, c.error);
        }
        if (had_file) {
            EXPECT_EQ(core_test::read_file(dir / "config.json"), before);
        }
        EXPECT_FALSE(fs::exists(dir / "config.json.bak"));
    }
}

TEST(ConfigStore, CreatesTheDirectoryAndAnEmptyFileOnce) {
    boost::asio::thread_pool pool(4);
    const auto dir = core_test::fresh_dir("config-new") / "nested" / "app";
    ConfigStore store;
    auto env = core_test::env_for(dir, pool);
    // Concurrent first callers: one load, the others find it loaded.
    auto first = [](ConfigStore& s, tarnu::config::StoreEnv e) -> shell::Task<std::string> {
        auto guard = co_await s.get_config_instance(std::move(e));
        if (!guard) co_return "error";
        (*guard)->config.web["writer"] = (*guard)->config.web.value("writer", 0) + 1;
        co_return (*guard)->path.string();
    };
    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < 8; ++i) calls.push_back(boost::asio::co_spawn(pool, first(store, env), boost::asio::use_future));
    for (auto& f : calls) EXPECT_EQ(f.get(), (dir / "config.json").string());
    // The increments are never saved, so the file stays as first created: "{}".
    EXPECT_EQ(core_test::read_file(dir / "config.json"), "{}");
    auto after = load(store, env, pool);
    ASSERT_TRUE(after.config);
    EXPECT_EQ(after.config->web["writer"], 8) << "every caller saw the one loaded instance";
}

TEST(ConfigStore, WritesThePrettyFormByteForByte) {
    boost::asio::thread_pool pool(2);
    const auto dir = core_test::fresh_dir("config-write");
    // Nested keys come back in ascending byte order.
    core_test::write_file(dir / "config.json",
                          R"({"zeta":{"b":1,"B":2,"é":3,"a":[]},"installationId":"id-1","alpha":[1,{"y":null,"x":{}}],)"
                          R"("defaultLander":"HTTPS://Portal.Example.COM:8443/a%2Fb?q=1#f","n":1.5,"s":"tab\there"})");
    ConfigStore store;
    auto task = [](ConfigStore& s, tarnu::config::StoreEnv e) -> shell::Task<void> {
        auto guard = co_await s.get_config_instance(e);
        co_await tarnu::config::save((*guard)->config, (*guard)->path, e.blocking);
    };
    core_test::run(pool, task(store, core_test::env_for(dir, pool)));
    EXPECT_EQ(core_test::read_file(dir / "config.json"),
              "{\n"
              "  \"defaultLander\": \"HTTPS://Portal.Example.COM:8443/a%2Fb?q=1#f\",\n"
              "  \"installationId\": \"id-1\",\n"
              "  \"alpha\": [\n"
              "    1,\n"
              "    {\n"
              "      \"x\": {},\n"
              "      \"y\": null\n"
              "    }\n"
              "  ],\n"
              "  \"n\": 1.5,\n"
              "  \"s\": \"tab\\there\",\n"
              "  \"zeta\": {\n"
              "    \"B\": 2,\n"
              "    \"a\": [],\n"
              "    \"b\": 1,\n"
              "    \"é\": 3\n"
              "  }\n"
              "}");
    // An empty config is written as "{}" with no newline or indentation.
    EXPECT_EQ(tarnu::config::to_file_text(TarnuConfig{}), "{}");
    EXPECT_EQ(tarnu::config::to_json(make("https://a.example/", "i", {{"k", 1}})).dump(),
              R"({"defaultLander":"https://a.example/","installationId":"i","k":1})");
    // A key the page stored under a field's name is never written twice.
    EXPECT_EQ(tarnu::config::to_json(make(std::nullopt, "i", {{"installationId", "x"}})).dump(), R"({"installationId":"i"})");
}

TEST(ConfigStore, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    boost::asio::thread_pool pool(1);
    const auto dir = core_test::fresh_dir("config-atomic");
    // The directory inside config.json is not empty, so the final rename cannot replace it.
    fs::create_directories(dir / "config.json" / "keep");  // rename over a non-empty directory fails
    core_test::LogCapture logs;
    core_test::run(pool, tarnu::config::save(make(std::nullopt, "x"), dir / "config.json", pool.get_executor()));
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_TRUE(logs.lines()[0].starts_with("error tarnu_lib::config failed to write config file: ")) << logs.lines()[0];
    EXPECT_TRUE(fs::exists(dir / "config.json" / "keep"));
    // Only the blocking directory is left in dir, so the temporary file was removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // A successful write keeps the mode a user gave the file.
    const auto file = dir / "other.json";
    core_test::write_file(file, "{}");
    ::chmod(file.c_str(), 0600);
    // write_file_atomically returns true on success. The checks below confirm both the content and
    // the user's 0600 mode.
    ASSERT_TRUE(tarnu::config::write_file_atomically(file, "{\n  \"a\": 1\n}"));
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(core_test::read_file(file), "{\n  \"a\": 1\n}");
}

// update_tarnu_config on a store loaded from `initial`; the answer, the file, the log.
struct Updated {
    // The command's answer or error, the file afterwards, and the log lines written during the
    // update only.
    std::expected<TarnuConfig, tarnu::CommandError> answer;
    std::string file;
    std::vector<std::string> logs;
};

// Each call uses a fresh directory and store, and the initial load's result is ignored. A refused
// argument throws, so bad test input is not mistaken for a command result. Logs are captured only
// after loading.
Updated update(const std::string& initial, const json& argument, boost::asio::thread_pool& pool) {
    const auto dir = core_test::fresh_dir("update");
    core_test::write_file(dir / "config.json", initial);
    ConfigStore store;
    (void)load(store, core_test::env_for(dir, pool), pool);
    auto parsed = tarnu::parse_update(argument);
    if (!parsed) throw std::runtime_error("argument refused: " + parsed.error());
    core_test::LogCapture logs;
    auto answer = core_test::run(pool, tarnu::update_tarnu_config(store, core_test::env_for(dir, pool), *parsed));
    return Updated{std::move(answer), core_test::read_file(dir / "config.json"), logs.lines()};
}

TEST(UpdateCommand, AppliesEachKindOfChange) {
    boost::asio::thread_pool pool(2);
    const std::string initial = R"({"defaultLander":"https://portal.example.com/","installationId":"id-1","old":1})";
    struct Case {
        std::string name;
        json update;
        std::string answer;  // the command-response form
    };
    // A null removes a key or clears the lander, and a null for an absent key changes nothing.
    // installationId in an update never changes the id. A nested object comes back sorted: b then
    // a becomes a then b.
    const Case cases[] = {
        {"clear the start page", {{"defaultLander", nullptr}}, R"({"installationId":"id-1","old":1})"},
        {"nothing", json::object(), R"({"defaultLander":"https://portal.example.com/","installationId":"id-1","old":1})"},
        {"add and remove", {{"new", "x"}, {"old", nullptr}, {"absent", nullptr}},
         R"({"defaultLander":"https://portal.example.com/","installationId":"id-1","new":"x"})"},
        {"set the start page as given", {{"defaultLander", "HTTP://LOCALHOST:8080/Start"}},
         R"({"defaultLander":"HTTP://LOCALHOST:8080/Start","installationId":"id-1","old":1})"},
        {"installationId is ignored", {{"installationId", "forged"}, {"k", {{"b", 1}, {"a", 2}}}},
         R"({"defaultLander":"https://portal.example.com/","installationId":"id-1","k":{"a":2,"b":1},"old":1})"},
        {"installationId null is ignored", {{"installationId", nullptr}},
         R"({"defaultLander":"https://portal.example.com/","installationId":"id-1","old":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = update(initial, c.update, pool);
        ASSERT_TRUE(got.answer) << got.answer.error().message();
        const auto answer = tarnu::config::to_json(*got.answer);
        EXPECT_EQ(answer.dump(), c.answer);
        // The file holds the answered config in its two-space pretty form.
        EXPECT_EQ(got.file, answer.dump(2)) << "the file holds what was answered";
        ASSERT_EQ(got.logs.size(), 1u);
        EXPECT_EQ(got.logs[0], "info tarnu_lib Updating Tarnu config: " + tarnu::config::debug_form(*got.answer));
    }
    EXPECT_EQ(tarnu::config::debug_form(make("https://a.example/", std::nullopt, {{"k", "v"}})),
              R"(TarnuConfig { default_lander: Some("https://a.example/"), installation_id: None, web: {"k":"v"} })");
}

TEST(UpdateCommand, RefusesInvalidArguments) {
    // Refused: non-objects, a lander that is not a URL, not text, or a relative path. Only for
    // non-objects is the error text checked for the type name.
    for (const json& bad : {json("text"), json::array(), json(1), json({{"defaultLander", "not a url"}}),
                            json({{"defaultLander", 3}}), json({{"defaultLander", "/relative"}})}) {
        auto parsed = tarnu::parse_update(bad);
        ASSERT_FALSE(parsed) << bad.dump();
        if (!bad.is_object()) {
            EXPECT_NE(parsed.error().find("struct TarnuConfigUpdate"), std::string::npos);
        }
    }
}

TEST(UpdateCommand, AnswersCode4WithoutAConfigDirectory) {
    boost::asio::thread_pool pool(1);
    ConfigStore store;
    tarnu::config::StoreEnv env{[]() -> std::expected<fs::path, std::string> { return std::unexpected(std::string("x")); },
                                pool.get_executor()};
    auto got = core_test::run(pool, tarnu::update_tarnu_config(store, env, tarnu::TarnuConfigUpdate{}));
    ASSERT_FALSE(got);
    // A missing config directory maps to code 4 with a fixed message.
    EXPECT_EQ(got.error().to_json().dump(), R"({"code":4,"message":"Installation error: Failed to get config instance"})");
}

TEST(UpdateCommand, ConcurrentUpdatesEachAnswerTheirOwnResult) {
    boost::asio::thread_pool pool(4);
    const auto dir = core_test::fresh_dir("update-race");
    ConfigStore store;
    auto env = core_test::env_for(dir, pool);
    // Two updates on a fresh store race. The store lets only one apply at a time, so the later one
    // sees the earlier one's key.
    auto a = boost::asio::co_spawn(pool, tarnu::update_tarnu_config(store, env, *tarnu::parse_update({{"a", 1}})),
                                   boost::asio::use_future);
    auto b = boost::asio::co_spawn(pool, tarnu::update_tarnu_config(store, env, *tarnu::parse_update({{"b", 2}})),
                                   boost::asio::use_future);
    auto ra = a.get(), rb = b.get();
    ASSERT_TRUE(ra && rb);
    // If ra lacks "b", a ran first and rb must hold both keys.
    const bool a_first = !ra->web.contains("b");
    const auto& later = a_first ? *rb : *ra;
    EXPECT_EQ(later.web, json({{"a", 1}, {"b", 2}}));
    // The first answer holds only its own key, so the two updates did not see each other's changes
    // at the same time.
    EXPECT_EQ((a_first ? *ra : *rb).web.size(), 1u);
    EXPECT_EQ(core_test::read_file(dir / "config.json"), tarnu::config::to_json(later).dump(2));
}

TEST(CommandError, CodesAndMessages) {
    using tarnu::CommandError;
    // Each kind has a fixed code from 1 to 6. Kinds with a detail are written as a prefix, a colon
    // and the text, even when the text is empty. Permissions and no-wifi are fixed messages.
    const std::pair<CommandError, std::string> cases[] = {
        {CommandError::configuration("No host in URL"), R"({"code":1,"message":"Configuration error: No host in URL"})"},
        {CommandError::permissions_not_granted(), R"({"code":2,"message":"Permissions not granted"})"},
        {CommandError::api("Unauthorized \"x\""), R"({"code":3,"message":"API error: Unauthorized \"x\""})"},
        {CommandError::api(""), R"({"code":3,"message":"API error: "})"},
        {CommandError::installation("No installation ID found"),
         R"({"code":4,"message":"Installation error: No installation ID found"})"},
        {CommandError::device_info("No SSID found"), R"({"code":5,"message":"Device info error: No SSID found"})"},
        {CommandError::no_wifi(), R"({"code":6,"message":"No wifi"})"},
    };
    for (const auto& [error, written] : cases) EXPECT_EQ(error.to_json().dump(), written);
}

}  // namespace

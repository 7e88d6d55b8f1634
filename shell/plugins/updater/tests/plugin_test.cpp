// The updater's commands against a feed and package server of the test's own on
// loopback, with key pairs made by minisign and a temporary installation directory.
#include "harness.hpp"
#include "signing.hpp"

#include "feed.hpp"
#include "shell/plugins/updater.hpp"

#include <test_support/http_server.hpp>

#include <gtest/gtest.h>

namespace {

using namespace updater_test;
using nlohmann::json;
using shell_test::TestApp;
using test_support::HttpServer;
using test_support::Request;
using test_support::Response;
using namespace std::chrono_literals;

// Contents the program file is reset to before an install. Comparing the file against it shows
// that nothing was installed.
const std::string old_program = "\x7f" "ELF old program";

// Builds a package of at least 300000 bytes by appending "0 1 2 …" after a prefix that shares
// old_program's leading bytes. The download is large enough to give Started, at least one Progress
// and Finished on the event channel.
std::string new_program() {
    std::string p = "\x7f" "ELF new program ";
    for (int i = 0; p.size() < 300000; ++i) p += std::to_string(i) + ' ';
    return p;
}

// Each test gets a fresh install directory holding the old program and a loopback server whose
// /pkg route serves `package`. Apps come from make_app. The two key pairs are made once per suite,
// each through a minisign run.
class Updater : public ::testing::Test {
protected:
    // `ours` is the key every app from make_app trusts. `theirs` signs with a key no app here
    // trusts, for the wrong-key case.
    static void SetUpTestSuite() {
        keys_dir = new ScratchDir;
        ours = new SigningKey(keys_dir->path, "ours");
        theirs = new SigningKey(keys_dir->path, "theirs");
    }
    // Runs in reverse order of creation. The keys go before keys_dir, whose destructor removes
    // their files from disk.
    static void TearDownTestSuite() {
        delete theirs;
        delete ours;
        delete keys_dir;
    }

    // Puts the old program in install_dir/bin with mode 0755 and registers /pkg. The handler
    // copies `package` under package_mutex, the same lock serve_package takes, so a test can swap
    // the bytes between calls.
    void SetUp() override {
        fs::create_directories(program.parent_path());
        write_file(program, old_program);
        fs::permissions(program, fs::perms(0755));
        server.handle("/pkg", [this](const Request&) {
            Response r;
            std::lock_guard lock(package_mutex);
            r.body = package;
            r.content_type = "application/octet-stream";
            return r;
        });
    }

    // An app whose updater reads `endpoints` and our public key, and installs to `program`.
    std::unique_ptr<TestApp> make_app(std::vector<std::string> endpoints = {}) {
        // With no endpoints given, the single feed URL carries the {{target}}, {{current_version}}
        // and {{arch}} placeholders for the plugin to fill in. NoUpdateAnswersFalse checks the
        // query that results.
        if (endpoints.empty())
            endpoints = {server.url("/feed?target={{target}}&current_version={{current_version}}&arch={{arch}}")};
        // Starts from the harness's permissive context. It then sets version 1.2.0, which every
        // feed version here is compared against.
        shell::Context context = shell_test::allowing_context();
        context.config.identifier = "org.example.updater-test";
        context.package_info.version = shell::Semver{1, 2, 0, {}, {}};
        // The settings hold the endpoint list and the base64 public key of `ours`, so only
        // packages signed with `ours` verify.
        context.config.plugins.emplace("updater", json{{"endpoints", endpoints}, {"pubkey", ours->pubkey()}});
        shell::Builder builder;
        // The plugin is given `program` as the file it replaces on install.
        builder.plugin(shell::plugins::updater::plugin({nullptr, program}));
        return std::make_unique<TestApp>(std::move(builder), std::move(context));
    }

    // Replaces the /feed handler. Status 204 sends an empty body and any other status the feed's
    // JSON text. The feed is captured by value, so the handler keeps serving this copy until the
    // next call.
    void serve_feed(json feed, int status = 200) {
        server.handle("/feed", [feed, status](const Request&) {
            Response r;
            r.status = status;
            r.body = status == 204 ? "" : feed.dump();
            r.content_type = "application/json";
            return r;
        });
    }
    // A single-package feed whose url points at this server's /pkg. The signature is used as
    // given, so callers can pass bad ones. The default 1.3.0 is newer than the app's 1.2.0.
    json dynamic_feed(const std::string& signature, std::string version = "1.3.0") {
        return {{"version", version}, {"notes", "Fixes"}, {"pub_date", "2026-12-01T10:00:00Z"},
                {"url", server.url("/pkg")}, {"signature", signature}};
    }

    // Waits up to 20 s and returns the settled value, resolved or rejected alike. On a timeout it
    // records a failure and returns null JSON, so callers indexing it get nothing instead of a
    // crash.
    static json answer(const std::shared_ptr<shell_test::Recorder>& rec) {
        EXPECT_TRUE(rec->wait(20s)) << "no answer";
        return rec->count() ? rec->value() : json();
    }
    // True only if the call settled within 20 s and was resolved. A timeout counts as false
    // without a failure of its own.
    static bool succeeded(const std::shared_ptr<shell_test::Recorder>& rec) {
        if (!rec->wait(20s)) return false;
        return rec->ok();
    }

    // The channel's messages as the page receives them, in index order, then the end frame.
    std::vector<json> channel_messages(TestApp& app, std::uint32_t id, bool* ended) {
        // Flushes the frontend, then takes all collected frames and skips those of other channel
        // ids. Each message's index must equal the number kept so far, and the end frame's index
        // must equal the total, so a lost or reordered frame fails.
        app.frontend->drain();
        std::vector<json> out;
        *ended = false;
        for (auto& f : app.frontend->take_frames()) {
            if (f.id != id) continue;
            // The end frame carries no message and is not added to the list.
            if (f.value.contains("end")) {
                EXPECT_EQ(f.value["index"], out.size());
                *ended = true;
                continue;
            }
            EXPECT_EQ(f.value["index"], out.size());
            out.push_back(f.value["message"]);
        }
        return out;
    }

    // Names in the program's directory. Tests expect only the program, so any file an install
    // leaves beside it shows up here.
    std::vector<std::string> install_dir_entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(program.parent_path())) names.push_back(e.path().filename().string());
        return names;
    }

    // Created in SetUpTestSuite and deleted in TearDownTestSuite, so they are null outside the
    // suite.
    static inline ScratchDir* keys_dir = nullptr;
    static inline SigningKey* ours = nullptr;
    static inline SigningKey* theirs = nullptr;
    // What /pkg serves; declared before the server, which is stopped first.
    std::mutex package_mutex;
    // Starts as new_program() for each test. BadSignaturesInstallNothing replaces it per case
    // through serve_package.
    std::string package = new_program();
    void serve_package(std::string bytes) {
        std::lock_guard lock(package_mutex);
        package = std::move(bytes);
    }
    ScratchDir install_dir;
    // Members initialize in declaration order, so install_dir exists before this reads its path.
    fs::path program = install_dir.path / "bin" / "tarnu";
    // Declared last, so it is destroyed first. Its handlers capture `this` and read `package`.
    HttpServer server;
};

// A 204 from the feed means no update, and check resolves to false. The call's headers option
// reaches the one request sent, and the placeholders are filled with linux, 1.2.0 and this_arch().
TEST_F(Updater, NoUpdateAnswersFalse) {
    auto app = make_app();
    serve_feed(nullptr, 204);
    auto rec = app->call("plugin:updater|check", {{"headers", {{"x-portal", "1"}}}, {"timeout", 5000}});
    EXPECT_EQ(answer(rec), json(false));
    EXPECT_TRUE(rec->ok());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // current_version is package_info.version printed as 1.2.0, with its empty prerelease and
    // build parts left out.
    EXPECT_EQ(requests[0].query, "target=linux&current_version=1.2.0&arch=" + shell::plugins::updater::this_arch());
    // The plugin sets accept itself, while x-portal comes only from the call's headers option.
    EXPECT_EQ(requests[0].header("accept"), "application/json");
    EXPECT_EQ(requests[0].header("x-portal"), "1");

    // The same or an older version is no update either.
    for (const char* version : {"1.2.0", "v1.1.9", "1.2.0-rc.1"}) {
        // An equal version, an older one with a v prefix, and a prerelease of 1.2.0 are all not
        // newer than 1.2.0. Check answers false, so the bogus signature plays no part.
        serve_feed(dynamic_feed("sig", version));
        EXPECT_EQ(answer(app->call("plugin:updater|check")), json(false)) << version;
    }
}

// Runs check and download_and_install against a dynamic feed and a static one. The static feed's
// platforms map has a linux-<arch> entry beside another platform's entry, whose unreachable URL
// would fail the install if chosen.
TEST_F(Updater, UpdateInBothFeedFormsIsDownloadedVerifiedAndInstalled) {
    const auto sig = ours->sign(package);
    const json dynamic = dynamic_feed(sig);
    const json stat = {{"version", "1.3.0"}, {"notes", "Fixes"}, {"pub_date", "2026-12-01T10:00:00Z"},
                       {"platforms",
                        {{"linux-" + shell::plugins::updater::this_arch(), {{"url", server.url("/pkg")}, {"signature", sig}}},
                         {"windows-x86_64", {{"url", "https://elsewhere.invalid/x"}, {"signature", "x"}}}}}};
    // Each form starts from the old program and a fresh app, so the second install begins in the
    // same state as the first.
    for (const auto& [form, feed] : {std::pair{"dynamic", dynamic}, std::pair{"static", stat}}) {
        SCOPED_TRACE(form);
        write_file(program, old_program);
        auto app = make_app();
        serve_feed(feed);
        auto meta = answer(app->call("plugin:updater|check"));
        ASSERT_TRUE(meta.is_object()) << meta;
        EXPECT_EQ(meta["available"], true);
        EXPECT_EQ(meta["currentVersion"], "1.2.0");
        EXPECT_EQ(meta["version"], "1.3.0");
        // The feed's pub_date comes back reformatted in date. rawJson echoes the feed exactly as
        // served, and rid names the update for later calls.
        EXPECT_EQ(meta["date"], "2026-12-01 10:00:00.0 +00:00:00");
        EXPECT_EQ(meta["body"], "Fixes");
        EXPECT_EQ(meta["rawJson"], feed);
        EXPECT_EQ(read_file(program), old_program) << "nothing is installed by a check";

        // The onEvent string names channel 77, whose frames are read back after the install.
        auto done = app->call("plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:77"}, {"rid", meta["rid"]}});
        EXPECT_EQ(answer(done), json(nullptr));
        EXPECT_TRUE(done->ok());
        EXPECT_EQ(read_file(program), package);
        // The install leaves only the program in its directory.
        EXPECT_EQ(install_dir_entries(), std::vector<std::string>{"tarnu"});

        bool ended = false;
        auto messages = channel_messages(*app, 77, &ended);
        // Started with contentLength, then Progress events, then Finished. At least three messages
        // means at least one Progress.
        ASSERT_GE(messages.size(), 3u);
        EXPECT_EQ(messages.front(), (json{{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
        EXPECT_EQ(messages.back(), (json{{"event", "Finished"}}));
        std::size_t total = 0;
        // Only the messages between the first and the last are summed, and every one of them must
        // be a Progress whose chunkLength counts toward the package size.
        for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
            ASSERT_EQ(messages[i]["event"], "Progress");
            total += messages[i]["data"]["chunkLength"].get<std::size_t>();
        }
        EXPECT_EQ(total, package.size());
        EXPECT_TRUE(ended);
    }
}

// Download and install as separate calls. download resolves to a resource id for the verified
// bytes, and install takes both that id and the update's.
TEST_F(Updater, DownloadThenInstallConsumesTheBytes) {
    auto app = make_app();
    serve_feed(dynamic_feed(ours->sign(package, /*legacy=*/true)));  // the legacy form is accepted
    const auto rid = answer(app->call("plugin:updater|check"))["rid"];
    // The rid from check is reused by each later call until it is closed.
    auto bytes_rid = answer(app->call("plugin:updater|download", {{"onEvent", "__CHANNEL__:5"}, {"rid", rid}}));
    ASSERT_TRUE(bytes_rid.is_number()) << bytes_rid;
    EXPECT_EQ(read_file(program), old_program) << "download alone installs nothing";

    auto installed = app->call("plugin:updater|install", {{"updateRid", rid}, {"bytesRid", bytes_rid}});
    EXPECT_TRUE(succeeded(installed)) << installed->value();
    EXPECT_EQ(read_file(program), package);
    // The bytes were released by install; the update stays until the page closes it.
    EXPECT_FALSE(succeeded(app->call("plugin:resources|close", {{"rid", bytes_rid}})));
    EXPECT_TRUE(succeeded(app->call("plugin:resources|close", {{"rid", rid}})));
    // A second close of the same rid fails, and a download through the closed rid is then refused.
    EXPECT_FALSE(succeeded(app->call("plugin:resources|close", {{"rid", rid}})));
    auto stale = app->call("plugin:updater|download", {{"onEvent", "__CHANNEL__:6"}, {"rid", rid}});
    EXPECT_FALSE(succeeded(stale));
    // An update id is not downloaded bytes.
    EXPECT_FALSE(succeeded(app->call("plugin:updater|install", {{"updateRid", rid}, {"bytesRid", rid}})));
}

// In each bad case download_and_install rejects with a string and leaves the program and its
// directory as they were. The channel still ends with Finished, so the refusal comes only after
// the whole download.
TEST_F(Updater, BadSignaturesInstallNothing) {
    std::string tampered = package;
    // Flips one bit of byte 1000, so the signature made over the untampered package no longer
    // matches what is served.
    tampered[1000] ^= 0x20;
    // A shell script signed with our own key. Verification passes, but it lacks the programs'
    // leading bytes and install refuses it.
    const std::string signed_script = "#!/bin/sh\necho not a program\n";
    struct Case {
        const char* name;
        std::string served;
        std::string signature;
    };
    const std::vector<Case> cases = {
        {"tampered package", tampered, ours->sign(package)},
        {"another key", package, theirs->sign(package)},
        {"no signature", package, ""},
        {"garbage signature", package, "bm90IGEgc2lnbmF0dXJl"},
        {"signed, but not a program", signed_script, ours->sign(signed_script)},
    };
    // serve_package runs before the check, so both download calls fetch this case's bytes. A fresh
    // app is made per case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve_package(c.served);
        auto app = make_app();
        serve_feed(dynamic_feed(c.signature));
        const auto rid = answer(app->call("plugin:updater|check"))["rid"];
        auto both = app->call("plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:9"}, {"rid", rid}});
        EXPECT_FALSE(succeeded(both));
        EXPECT_TRUE(both->value().is_string()) << both->value();
        auto alone = app->call("plugin:updater|download", {{"onEvent", "__CHANNEL__:10"}, {"rid", rid}});
        // Only a good signature yields downloaded bytes (which install then refuses).
        EXPECT_EQ(succeeded(alone), std::string(c.name) == "signed, but not a program");
        // No case changes the program, not even the one whose download was accepted.
        EXPECT_EQ(read_file(program), old_program);
        EXPECT_EQ(install_dir_entries(), std::vector<std::string>{"tarnu"});
        bool ended = false;
        // Only channel 9, from download_and_install, is read. Frames of channel 10 are dropped by
        // the id filter.
        auto messages = channel_messages(*app, 9, &ended);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), (json{{"event", "Finished"}})) << "the refusal follows the whole download";
    }
}

// Each feed failure makes check reject with a string naming the cause: the HTTP status, a body
// that is not JSON, the missing url, or an unparsable pub_date.
TEST_F(Updater, FeedErrorsReject) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        const char* mention;
    };
    const std::vector<Case> cases = {
        {"server error", 500, "boom", "500"},
        {"not JSON", 200, "<html>", "not JSON"},
        {"no url", 200, R"({"version":"1.3.0","signature":"s"})", "url"},
        {"bad date", 200, R"({"version":"1.3.0","pub_date":"soon","url":"u","signature":"s"})", "pub_date"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.handle("/feed", [c](const Request&) {
            Response r;
            r.status = c.status;
            r.body = c.body;
            return r;
        });
        auto app = make_app();
        auto rec = app->call("plugin:updater|check");
        EXPECT_FALSE(succeeded(rec));
        // get<std::string> throws if the rejection is not a string, so a non-text error fails the
        // test as well.
        EXPECT_NE(rec->value().get<std::string>().find(c.mention), std::string::npos) << rec->value();
    }
    {
        // Nothing listens on the first endpoint: the next one answers.
        std::uint16_t closed_port = 0;
        {
            // The server is destroyed at the end of this block, so nothing listens on its port
            // when the endpoints below name it.
            HttpServer gone;
            closed_port = gone.port();
        }
        serve_feed(nullptr, 204);
        // With a closed first endpoint, check moves on to the second, which answers 204, giving
        // false. With the closed endpoint alone, check rejects.
        auto app = make_app({"http://127.0.0.1:" + std::to_string(closed_port) + "/feed", server.url("/feed")});
        EXPECT_EQ(answer(app->call("plugin:updater|check")), json(false));
        auto alone = make_app({"http://127.0.0.1:" + std::to_string(closed_port) + "/feed"});
        EXPECT_FALSE(succeeded(alone->call("plugin:updater|check")));
    }
    {
        // The call's timeout bounds a feed that does not answer.
        server.handle("/feed", [](const Request&) {
            Response r;
            r.status = 204;
            // The 3 s delay is longer than the call's 200 ms timeout, so check rejects instead of
            // answering false.
            r.delay = 3s;
            return r;
        });
        auto app = make_app();
        auto rec = app->call("plugin:updater|check", {{"timeout", 200}});
        EXPECT_FALSE(succeeded(rec));
    }
    {
        // Headers that would smuggle a line into the request are refused before sending.
        auto app = make_app();
        // The header value holds a CR LF. An unchanged request count shows the check rejected
        // without the server seeing a request.
        const auto before = server.request_count();
        EXPECT_FALSE(succeeded(app->call("plugin:updater|check", {{"headers", {{"x-a", "1\r\nx-b: 2"}}}})));
        EXPECT_EQ(server.request_count(), before);
    }
}

}  // namespace

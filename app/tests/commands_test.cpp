// The core command table: which names it takes, argument errors, inline answers.
#include "commands.hpp"

#include <shell/testing/headless.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace {

// Holds the last answer and the number of answers. The count lets tests tell an immediate answer
// (1 right after the call) from none at all.
struct Recorded {
    std::mutex mutex;
    std::condition_variable cv;
    bool ok = false;
    nlohmann::ordered_json value;
    int answers = 0;

    // Waits for the answer (commands that run off the runtime answer later).
    bool wait() {
        std::unique_lock lock(mutex);
        // Returns false if no answer arrives within 20 s.
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return answers > 0; });
    }
};

struct RecordingSink : shell::detail::ReplySink {
    // Shared, so the Call keeps the record after the sink has moved into the Resolver.
    std::shared_ptr<Recorded> out = std::make_shared<Recorded>();
    void deliver(bool ok, nlohmann::ordered_json value) noexcept override {
        std::lock_guard lock(out->mutex);
        out->ok = ok;
        out->value = std::move(value);
        ++out->answers;
        out->cv.notify_all();
    }
};

struct Call {
    shell::Invoke inv;
    std::shared_ptr<Recorded> out;
};

// A running application without a window system, for commands that run as tasks.
shell::AppHandle app() {
    // One headless application serves the whole test binary and is built on first use. built is
    // static, so the application outlives every handle given out. A failed build throws in the
    // first test that asks for it.
    static const auto handle = [] {
        shell::Builder builder;
        static auto built = shell::testing::build_headless(builder, shell::Context{});
        if (!built) throw std::runtime_error(built.error());
        return built->handle();
    }();
    return handle;
}

Call make_call(std::string command, nlohmann::json args = nlohmann::json::object()) {
    auto sink = std::make_shared<RecordingSink>();
    auto out = sink->out;
    return Call{shell::Invoke{std::move(command), std::move(args), {}, app(), shell::Resolver(sink)}, out};
}

// Near misses (other case, a trailing space, an extra suffix, the empty name) are not taken and
// get no answer.
TEST(CommandTable, LeavesUnknownNamesToTheShell) {
    for (const char* name : {"first_scans", "FIRST_SCAN", "mac_from_IP", "get_mac_addresses ", "", "x",
                             "get_or_create_tarnu_config_"}) {
        auto call = make_call(name);
        EXPECT_FALSE(tarnu::command_table(call.inv)) << name;
        EXPECT_EQ(call.out->answers, 0) << name;
    }
}

TEST(CommandTable, MacFromIpReadsIpBeforeForcePing) {
    struct Case {
        nlohmann::json args;
        std::string names;
    };
    // ip is checked first: when both arguments are wrong, as with ip 42, the error names `ip`.
    // `forcePing` is named only once ip is valid text.
    const Case cases[] = {
        {nlohmann::json::object(), "`ip`"},
        {{{"forcePing", false}}, "`ip`"},
        {{{"ip", "10.0.0.1"}}, "`forcePing`"},
        {{{"ip", 42}, {"forcePing", false}}, "`ip`"},
        {{{"ip", "10.0.0.1"}, {"forcePing", "yes"}}, "`forcePing`"},
    };
    for (const auto& c : cases) {
        auto call = make_call("mac_from_ip", c.args);
        ASSERT_TRUE(tarnu::command_table(call.inv));
        // Checked right after the call with no wait, so argument errors must be answered before
        // command_table returns.
        ASSERT_EQ(call.out->answers, 1) << "argument errors are answered at once";
        EXPECT_FALSE(call.out->ok);
        ASSERT_TRUE(call.out->value.is_string()) << call.out->value.dump();
        const auto text = call.out->value.get<std::string>();
        EXPECT_NE(text.find(c.names), std::string::npos) << text;
        EXPECT_NE(text.find("mac_from_ip"), std::string::npos) << text;
    }
}

TEST(CommandTable, InlineFailuresArePlainText) {
    // "-host" is well-formed text, so it passes argument checks and is refused later as "Invalid
    // ip". That is why this test waits.
    auto call = make_call("mac_from_ip", {{"ip", "-host"}, {"forcePing", false}});
    ASSERT_TRUE(tarnu::command_table(call.inv));
    ASSERT_TRUE(call.out->wait());
    EXPECT_FALSE(call.out->ok);
    EXPECT_EQ(call.out->value, "Invalid ip");
}

TEST(CommandTable, ListingCommandsAnswerArraysOfText) {
    for (const char* name : {"get_mac_addresses", "get_if_addresses"}) {
        auto call = make_call(name);
        ASSERT_TRUE(tarnu::command_table(call.inv)) << name;
        // Both listing commands answer before command_table returns.
        ASSERT_EQ(call.out->answers, 1);
        EXPECT_TRUE(call.out->ok) << call.out->value.dump();
        ASSERT_TRUE(call.out->value.is_array());
        for (const auto& v : call.out->value) EXPECT_TRUE(v.is_string());
    }
}

}  // namespace

/*
 * Drives webrtc_main with the Clients fake as its rtc client function. Tests push raw JSON texts
 * into the payload queue, then check the captured log and the fake's records. They cover how the
 * router parses each text, starts one client per sender, forwards candidates in order, handles a
 * client whose queue has closed, stalls behind a full client queue, and stops when its own input
 * closes. Flags in Clients are set under its mutex before the messages that should see them are
 * put.
 */
#include "log_capture.hpp"
#include "router.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace tarnu::rtc {
namespace {

using namespace std::chrono_literals;
using async_test::wait_until;

// Builds a newIceCandidate text with "to" before "from". Arguments are pasted in unescaped, so
// they must not contain quotes or backslashes.
std::string ice(const std::string& from, const std::string& to, const std::string& cand) {
    return R"({"type":"newIceCandidate","to":")" + to + R"(","from":")" + from + R"(","mode":"m","candidate":{"candidate":")" +
           cand + R"("}})";
}

// A stand-in rtc client: records what it gets; per target it either reads on, stalls
// until released, or closes its queue after the first message and waits for a gate.
struct Clients {
    std::mutex m;
    // Holds one entry per client start, with the own id the router passed, so a restart shows as a
    // second entry.
    std::map<std::string, std::vector<std::string>> own_ids;   // per start
    std::map<std::string, std::vector<std::string>> received;  // candidate texts
    // While a target's flag is true its client stops reading, and its queue fills up.
    std::map<std::string, bool> stalled;
    std::map<std::string, bool> close_after_first;
    shell::async::Sender<int> gate_tx;
    shell::async::Receiver<int> gate_rx;
    // The gate lets a test release a client that closed its queue, once the test has seen the
    // router's send error.
    Clients() { std::tie(gate_tx, gate_rx) = shell::async::channel<int>(8); }

    std::vector<std::string> got(const std::string& t) {
        std::lock_guard l(m);
        return received[t];
    }
    std::vector<std::string> ids(const std::string& t) {
        std::lock_guard l(m);
        return own_ids[t];
    }
    // operator[] inserts false for a target never named, so unset flags read as false.
    bool is(std::map<std::string, bool>& flags, const std::string& t) {
        std::lock_guard l(m);
        return flags[t];
    }

    RtcClientFn fn() {
        return [this](std::string target, std::string own_id, MessageReceiver rx,
                      MessageSender) -> shell::Task<std::expected<void, Failure>> {
            {
                std::lock_guard l(m);
                own_ids[target].push_back(own_id);
            }
            for (;;) {
                while (is(stalled, target)) co_await async_test::yield();
                auto msg = co_await rx.recv();
                // An empty recv means the router dropped the sender, and the client then ends
                // without error.
                if (!msg) co_return std::expected<void, Failure>{};
                {
                    std::lock_guard l(m);
                    // Only candidate messages reach these clients in these tests; any other kind
                    // would throw here.
                    received[target].push_back(std::get<Ice>(*msg).payload.candidate.candidate);
                }
                if (is(close_after_first, target)) {
                    // Moving the receiver into an inner scope destroys it, which closes the queue
                    // so the router's next send fails. The client then waits at the gate before
                    // ending with Failure.
                    MessageReceiver gone = std::move(rx);
                    { MessageReceiver drop = std::move(gone); }
                    co_await gate_rx.recv();
                    co_return std::unexpected(Failure{"boom", "cause"});
                }
            }
        };
    }
};

struct Router : testing::Test {
    shell::Runtime rt{4};
    std::shared_ptr<rtc_test::CaptureSink> log = rtc_test::capture_log();
    Clients clients;
    shell::async::Sender<std::string> in;
    // Becomes ready when webrtc_main returns.
    std::future<void> done;

    void SetUp() override {
        auto [tx, rx] = shell::async::channel<std::string>(SIGNAL_QUEUE_CAPACITY);
        in = tx;
        auto [otx, orx] = shell::async::channel<Message>(SIGNAL_QUEUE_CAPACITY);
        keep_out = std::move(orx);
        done = boost::asio::co_spawn(rt.executor(), webrtc_main(std::move(rx), otx, clients.fn()), boost::asio::use_future);
    }
    // The stand-in clients still run on the runtime (a stalled or gated one never ends):
    // stop it before `clients` goes, or a client reads freed maps.
    void TearDown() override {
        rt.close();
        shell::log::backend::reset();
    }
    // Waits for room, as the bridge's send tasks would.
    void put(std::string text) {
        // Retries until the router has taken enough to make room, within wait_until's default
        // timeout.
        ASSERT_TRUE(wait_until([&] {
            auto r = in.try_send(text);
            return r.has_value();
        }));
    }
    // Keeps the receiving end of the client-to-router queue alive for the whole test.
    MessageReceiver keep_out;
};

TEST_F(Router, UnreadablePayloadLeavesOneLineAndNoClient) {
    put("not json");
    put(ice("p", "me", "c1"));
    // This client only starts if the unreadable text before it was logged and skipped without
    // stopping the router.
    ASSERT_TRUE(wait_until([&] { return clients.got("p").size() == 1; }));
    auto t = log->texts();
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[0], "Received message: not json");
    EXPECT_EQ(t[1], "Received message: " + ice("p", "me", "c1"));
    EXPECT_EQ(t[2], "Creating channel for target p");
}

TEST_F(Router, AnyKindStartsAClientAndTargetsKeepTheirOwnOrder) {
    // An answer-type message starts the client for "a" just as a candidate would. Its own id is
    // "me", taken from "to".
    put(R"({"type":"answer","to":"me","from":"a","mode":"m","sdp":{"type":"answer","sdp":""}})");
    put(ice("", "x", "e1"));  // the empty target is a target like any other
    for (int i = 0; i < 5; ++i) {
        put(ice("a", i == 0 ? "me" : "other", "a" + std::to_string(i)));
        put(ice("b", "you", "b" + std::to_string(i)));
    }
    // Each target's queue keeps its own order even though messages for the two targets are
    // interleaved.
    ASSERT_TRUE(wait_until([&] { return clients.got("b").size() == 5 && clients.got("").size() == 1; }));
    // Waiting for the log line of the last message ensures no later "Creating channel" line can
    // still come.
    ASSERT_TRUE(wait_until([&] { return log->count("Received message: " + ice("b", "you", "b4")) == 1; }));
    EXPECT_EQ(clients.got("b"), (std::vector<std::string>{"b0", "b1", "b2", "b3", "b4"}));
    EXPECT_EQ(clients.ids("a"), std::vector<std::string>{"me"});  // later "to" values ignored
    EXPECT_EQ(clients.ids("b"), std::vector<std::string>{"you"});
    EXPECT_EQ(log->count("Creating channel for target a"), 1u);
}

TEST_F(Router, ClosedQueueLosesTheMessageThenAFreshClientStarts) {
    {
        std::lock_guard l(clients.m);
        clients.close_after_first["p"] = true;
    }
    put(ice("p", "first", "c1"));
    ASSERT_TRUE(wait_until([&] { return clients.got("p").size() == 1; }));
    // The client has closed its queue by now, so this message cannot be delivered and is logged as
    // a send error.
    put(ice("p", "first", "lost"));
    ASSERT_TRUE(wait_until([&] { return log->has("Error sending message to target channel: channel closed"); }));
    ASSERT_TRUE(clients.gate_tx.try_send(1));
    ASSERT_TRUE(wait_until([&] { return log->has("Removed target p"); }));
    auto t = log->texts();
    // find returns end for a missing line, which gives t.size(), so a missing error line makes the
    // ordering check fail.
    auto at = [&](const std::string& s) { return std::find(t.begin(), t.end(), s) - t.begin(); };
    EXPECT_LT(at("Error in rtc client: boom"), at("Removed target p"));
    {
        std::lock_guard l(clients.m);
        clients.close_after_first["p"] = false;
    }
    // The new client's own id comes from this message, "second", not from the one before the
    // restart.
    put(ice("p", "second", "c2"));
    ASSERT_TRUE(wait_until([&] { return clients.got("p").size() == 2; }));
    EXPECT_EQ(clients.got("p"), (std::vector<std::string>{"c1", "c2"}));
    EXPECT_EQ(clients.ids("p"), (std::vector<std::string>{"first", "second"}));
}

TEST_F(Router, AFullTargetQueueHoldsAllRouting) {
    {
        std::lock_guard l(clients.m);
        clients.stalled["slow"] = true;
    }
    // The router logs each message as it reads it. Once the stalled client's queue is full, the
    // router waits on that send and reads nothing more, so the message for "other" stays unread.
    for (int i = 0; i < 101; ++i) put(ice("slow", "me", std::to_string(i)));
    put(ice("other", "me", "o"));
    ASSERT_TRUE(wait_until([&] { return log->count_prefix("Received message: ") == 101; }));
    // Shows the count stays put, rather than just having not caught up yet.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(log->count_prefix("Received message: "), 101u);  // the 102nd waits behind the full queue
    EXPECT_FALSE(log->has("Creating channel for target other"));
    {
        std::lock_guard l(clients.m);
        clients.stalled["slow"] = false;
    }
    // Releasing the client drains its queue; the router then reads the held message and starts a
    // client for "other".
    ASSERT_TRUE(wait_until([&] { return clients.got("other").size() == 1 && clients.got("slow").size() == 101; }));
}

TEST_F(Router, EndsWhenThePayloadQueueClosesAndLeavesClientsRunning) {
    put(ice("p", "me", "c1"));
    put(ice("p", "me", "c2"));
    in = {};
    // Assigning an empty sender drops the only sender of the payload queue, and webrtc_main
    // returns once it has routed what was queued.
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(wait_until([&] { return clients.got("p").size() == 2; }));
    // The router's end does not remove its running clients.
    EXPECT_FALSE(log->has("Removed target p"));
}

}  // namespace
}  // namespace tarnu::rtc

// The rtc client through the router against a second webrtcbin playing the remote
// browser, on loopback inside a private network namespace; `arp` is a stand-in.
#include "log_capture.hpp"
#include "network_identity.hpp"
#include "remote_peer.hpp"
#include "router.hpp"
#include "rtc_client.hpp"

#include <gtest/gtest.h>

namespace tarnu::rtc {
namespace {

using namespace std::chrono_literals;
using async_test::wait_until;
using rtc_test::RemotePeer;

const std::string kMac = R"({"mac":"02:00:5e:10:00:01"})";
const std::string kNoMac = R"({"error":"Ip not in arp table"})";

// Runs the router with the real rtc client on a four-thread runtime. `in` carries signalling text
// into the router and `out` carries what the client sends back, so start must run before put, next
// or complete_with_answer.
struct PeerClient : testing::Test {
    shell::Runtime rt{4};
    std::shared_ptr<rtc_test::CaptureSink> log = rtc_test::capture_log();
    shell::async::Sender<std::string> in;
    MessageReceiver out;
    RemotePeer remote{rt};

    // Tests pass 1500ms as the lifetime when they need to watch the client end. The single local
    // address keeps the client's candidates on loopback.
    void start(std::chrono::steady_clock::duration lifetime = CLIENT_LIFETIME) {
        auto env = std::make_shared<RtcEnvironment>();
        env->executor = rt.executor();
        env->blocking = rt.blocking_executor();
        env->mac_lookup = [](const std::string& a) { return mac_from_ip(a, false); };
        env->lifetime = lifetime;
        env->local_addresses = {"127.0.0.1"};
        // The router owns rx and otx, and the fixture keeps tx and orx; both queues are bounded by
        // SIGNAL_QUEUE_CAPACITY.
        auto [tx, rx] = shell::async::channel<std::string>(SIGNAL_QUEUE_CAPACITY);
        auto [otx, orx] = shell::async::channel<Message>(SIGNAL_QUEUE_CAPACITY);
        in = tx;
        out = std::move(orx);
        shell::spawn(rt.executor(), webrtc_main(std::move(rx), otx, rtc_client_fn(env)), "router");
    }
    // Drops the sink that capture_log installed, so the next test starts with an empty capture.
    void TearDown() override { shell::log::backend::reset(); }

    // try_send fails the test at once when the queue is full instead of waiting.
    void put(const Message& m) { ASSERT_TRUE(in.try_send(write_message(m))); }
    // The router names the client after the sender, and the log expects "target browser", so every
    // candidate put here reaches the same client as the offer.
    void put_candidate(const IceCandidateInit& c) { put(Ice{{"app", "browser", "m", c}}); }

    // The next message our side sends, or nullopt after a few seconds.
    std::optional<Message> next() {
        std::optional<Message> m;
        // Each poll assigns its try_recv result to m, so after 10s with nothing received m is
        // still nullopt.
        wait_until([&] { return (m = out.try_recv()).has_value(); }, 10s);
        return m;
    }

    // Reads our answer (and candidates sent meanwhile) and applies them to the remote.
    void complete_with_answer() {
        // Our candidates are held back and added only after set_answer, because a peer connection
        // accepts remote candidates only once it has a remote description.
        bool answered = false;
        std::vector<IceCandidateInit> ours;
        while (!answered) {
            auto m = next();
            ASSERT_TRUE(m) << "no answer";
            // The answer echoes mode "browser", while candidates sent beside it carry "headless".
            if (auto* a = std::get_if<Answer>(&*m)) {
                EXPECT_EQ(a->payload.to, "browser");
                EXPECT_EQ(a->payload.from, "app");
                EXPECT_EQ(a->payload.mode, "browser");
                EXPECT_EQ(a->payload.sdp.type, SdpType::answer);
                remote.set_answer(a->payload.sdp);
                answered = true;
            } else {
                // std::get throws if the message is neither Answer nor Ice, and that fails the
                // test.
                const auto& ice = std::get<Ice>(*m).payload;
                EXPECT_EQ(ice.mode, "headless");
                ours.push_back(ice.candidate);
            }
        }
        for (auto& c : ours) remote.add(c);
        // Candidates found after the answer went out.
        while (auto m = out.try_recv()) remote.add(std::get<Ice>(*m).payload.candidate);
        // From here on a background task reads `out` until the router drops its sender, so next()
        // must not be called again in the same test.
        shell::spawn(rt.executor(), forward_later(), "late candidates");
    }

    shell::Task<void> forward_later() {
        for (;;) {
            auto m = co_await out.recv();
            if (!m) co_return;
            // Messages other than candidates are dropped.
            if (auto* ice = std::get_if<Ice>(&*m)) remote.add(ice->payload.candidate);
        }
    }

    std::vector<std::string> wait_texts(std::size_t n) {
        // Returns whatever has arrived after at most 15s, so a missing report shows up as a failed
        // comparison rather than a hang.
        wait_until([&] { return remote.texts().size() >= n; }, 15s);
        return remote.texts();
    }
};

TEST_F(PeerClient, CandidatesBeforeTheOfferThenOneReportPerCandidate) {
    start();
    auto offer = remote.offer();
    auto candidates = remote.candidate_inits();
    ASSERT_FALSE(candidates.empty());
    for (auto& c : candidates) put_candidate(c);
    // No peer has this address, so its report is expected to be kNoMac.
    IceCandidateInit unlisted{"candidate:9 1 UDP 1 127.0.0.2 9 typ host", std::nullopt, 0, std::nullopt};
    put_candidate(unlisted);
    put(Offer{{"app", "browser", "m", offer}});
    complete_with_answer();

    // The list is one kMac per remote candidate, then kNoMac last, because the unlisted candidate
    // was put last.
    std::vector<std::string> expected(candidates.size(), kMac);
    expected.push_back(kNoMac);
    EXPECT_EQ(wait_texts(expected.size()), expected);
    // Gives a duplicate report time to arrive before the count is checked again.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(remote.texts().size(), expected.size()) << "one report only";

    // Every candidate, the unlisted one included, arrives before the offer, so each is queued and
    // later added: candidates.size() + 1 of each line.
    EXPECT_EQ(log->count("Queued ice candidate"), candidates.size() + 1);
    EXPECT_EQ(log->count("Added ice candidate"), candidates.size() + 1);
    EXPECT_TRUE(log->has("Creating rtc client for target browser"));
    EXPECT_TRUE(log->has("Offer: Set remote description"));
    EXPECT_TRUE(log->has("Data channel opened"));
    EXPECT_EQ(log->count("Sending mac message: " + kNoMac), 1u);
    EXPECT_GE(log->count_prefix("Found ice candidate 127.0.0.1"), 1u);
    EXPECT_GE(log->count_prefix("ICE connection state: "), 1u);
}

TEST_F(PeerClient, NoCandidateAtOpenThenEachAddedCandidateSendsTheWholeReport) {
    start();
    auto offer = remote.offer();
    // The variant does not matter: an "answer" message carrying an offer is an offer.
    put(Answer{{"app", "browser", "m", offer}});
    complete_with_answer();
    // No remote candidate was given, so the client has nothing to report until one is added.
    ASSERT_TRUE(wait_until([&] { return log->has("No candidate for some reason, trying on next added candidate"); }));
    EXPECT_TRUE(remote.texts().empty());

    IceCandidateInit listed{"candidate:8 1 UDP 1 127.0.0.1 9 typ host", std::nullopt, 0, std::nullopt};
    IceCandidateInit unlisted{"candidate:9 1 UDP 1 127.0.0.2 9 typ host", std::nullopt, 0, std::nullopt};
    put_candidate(listed);
    EXPECT_EQ(wait_texts(1), std::vector<std::string>{kMac});
    put_candidate(unlisted);
    // Each added candidate resends the whole report. The first send is [kMac]; the second send is
    // kMac, kNoMac; that makes three texts in all.
    EXPECT_EQ(wait_texts(3), (std::vector<std::string>{kMac, kMac, kNoMac}));
}

TEST_F(PeerClient, MismatchedFingerprintFailsAndEndsTheClient) {
    start(1500ms);
    auto offer = remote.offer();
    const auto at = offer.sdp.find("a=fingerprint:sha-256 ");
    ASSERT_NE(at, std::string::npos);
    // at + 22 is the first character after the 22-character prefix "a=fingerprint:sha-256 ".
    // Swapping 'A' and 'B' and turning anything else into 'A' always changes that character, so
    // the DTLS check fails.
    char& digit = offer.sdp[at + 22];
    digit = digit == 'A' ? 'B' : 'A';
    for (auto& c : remote.candidate_inits()) put_candidate(c);
    put(Offer{{"app", "browser", "m", offer}});
    complete_with_answer();

    ASSERT_TRUE(wait_until([&] { return log->has("Removed target browser"); }, 15s));
    EXPECT_EQ(log->count("Connection state: Failed, cleaning up"), 1u);
    EXPECT_FALSE(log->has("Data channel opened"));
    EXPECT_TRUE(remote.texts().empty());
    // The client timer finds the client gone.
    EXPECT_TRUE(wait_until([&] { return log->has("Error sending done message: channel closed"); }, 10s));
}

TEST_F(PeerClient, AConnectedClientEndsWhenItsLifetimeIsOver) {
    start(1500ms);
    auto offer = remote.offer();
    for (auto& c : remote.candidate_inits()) put_candidate(c);
    put(Offer{{"app", "browser", "m", offer}});
    complete_with_answer();
    // A received text shows the connection came up before the 1500ms lifetime ran out.
    ASSERT_FALSE(wait_texts(1).empty());
    EXPECT_FALSE(log->has("Removed target browser"));
    ASSERT_TRUE(wait_until([&] { return log->has("Removed target browser"); }, 10s));
    // An end by lifetime logs no connection-state line and no error.
    EXPECT_EQ(log->count_prefix("Connection state: "), 0u);
    EXPECT_EQ(log->count_prefix("Error "), 0u);
}

}  // namespace
}  // namespace tarnu::rtc

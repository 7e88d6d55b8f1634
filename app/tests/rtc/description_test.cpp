// Description handling against real webrtcbin peers on loopback (private network
// namespace): what is applied, recorded, sent and logged for offers and answers.
#include "description.hpp"
#include "log_capture.hpp"
#include "remote_peer.hpp"

#include <gtest/gtest.h>

namespace tarnu::rtc {
namespace {

namespace webrtc = platform::webrtc;

// Two well-formed loopback host candidates that differ only in port, and one the candidate parser
// refuses. Tests queue these as remote candidates to see which are added and recorded.
const IceCandidateInit good{"candidate:1 1 UDP 2122252543 127.0.0.1 40000 typ host", std::nullopt, 0, std::nullopt};
const IceCandidateInit good2{"candidate:2 1 UDP 2122252543 127.0.0.1 40002 typ host", std::nullopt, 0, std::nullopt};
const IceCandidateInit refused{"candidate:garbage", std::nullopt, 0, std::nullopt};

// Each test gets its own runtime, log capture and peer connection with a negotiated channel. It
// also gets the three lists handle_description_message reads and fills: remote candidates queued
// before a description, candidates recorded once added, and local candidates held back for
// resending.
struct Description : testing::Test {
    shell::Runtime rt{4};
    std::shared_ptr<rtc_test::CaptureSink> log = rtc_test::capture_log();
    std::shared_ptr<webrtc::PeerConnection> pc = make_peer();
    std::shared_ptr<webrtc::DataChannel> channel = *pc->create_data_channel("devicetodevice", {true, true, 0});
    std::shared_ptr<CandidateList> pending_remote = std::make_shared<CandidateList>();
    std::shared_ptr<CandidateList> added = std::make_shared<CandidateList>();
    std::shared_ptr<LocalCandidateList> pending_local = std::make_shared<LocalCandidateList>();
    MessageSender tx;
    MessageReceiver rx;

    // Capacity 100 is far above what one call sends, so the handler's sends never wait.
    Description() { std::tie(tx, rx) = shell::async::channel<Message>(100); }
    // Drops the capture sink so it does not outlive the fixture.
    void TearDown() override { shell::log::backend::reset(); }

    std::shared_ptr<webrtc::PeerConnection> make_peer() {
        auto api = webrtc::Api::create();
        return *api->new_peer_connection({rt.executor(), {"127.0.0.1"}});
    }

    std::expected<void, Failure> handle(SessionDescription d) {
        WSDescriptionMessage m{"me", "peer", "m", std::move(d)};
        // The message goes from "peer" to "me" with mode "m". The handler is told its own id and
        // the peer's, so replies are addressed back. Replies carry mode "browser" whatever the
        // incoming mode.
        return async_test::run(rt, handle_description_message(m, pc, pending_remote, added, pending_local, tx, "me", "peer"));
    }
    void fill(std::vector<IceCandidateInit> v) {
        // Succeeds because nothing else holds the list between handler runs.
        auto lock = pending_remote->try_lock();
        **lock = std::move(v);
    }
    std::vector<IceCandidateInit> recorded() { return **added->try_lock(); }
    std::vector<Message> sent() {
        std::vector<Message> out;
        while (auto m = rx.try_recv()) out.push_back(std::move(*m));
        return out;
    }
};

TEST_F(Description, EveryOfferSendsTheAnswerAndTheHeldBackCandidatesAgain) {
    rtc_test::RemotePeer remote(rt);
    fill({good, good2});
    (*pending_local->try_lock())->push_back({0, "candidate:5 1 UDP 2122252543 127.0.0.1 41000 typ host"});

    ASSERT_TRUE(handle(remote.offer()));
    auto first = sent();
    ASSERT_EQ(first.size(), 2u);  // exactly the answer, then the held-back candidate
    // std::get throws if the first message is not an Answer, so the order is checked too.
    const auto& answer = std::get<Answer>(first[0]).payload;
    EXPECT_EQ(answer.to, "peer");
    EXPECT_EQ(answer.from, "me");
    EXPECT_EQ(answer.mode, "browser");
    EXPECT_EQ(answer.sdp.type, SdpType::answer);
    const auto& held = std::get<Ice>(first[1]).payload;
    EXPECT_EQ(held.mode, "browser");
    EXPECT_EQ(held.candidate.candidate, "candidate:5 1 UDP 2122252543 127.0.0.1 41000 typ host");
    EXPECT_EQ(held.candidate.sdp_mline_index, 0);
    // The held-back entry gives only an index and the text. The candidate as sent has an sdpMid
    // filled in.
    EXPECT_TRUE(held.candidate.sdp_mid.has_value());
    // Queued remote candidates are added and recorded in queue order.
    EXPECT_EQ(recorded(), (std::vector<IceCandidateInit>{good, good2}));

    // Completing negotiation on the remote side makes the next offer a renegotiation.
    remote.set_answer(answer.sdp);
    ASSERT_TRUE(handle(remote.offer()));
    auto second = sent();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<Answer>(second[0]));
    EXPECT_EQ(std::get<Ice>(second[1]).payload.candidate.candidate, held.candidate.candidate);
    // The queue is not consumed, so both candidates are added again and appended, giving four
    // records. The held-back local candidate is also sent again.
    EXPECT_EQ(recorded(), (std::vector<IceCandidateInit>{good, good2, good, good2}));
    EXPECT_EQ(log->count("Offer: Set remote description"), 2u);
    EXPECT_EQ(log->count("Added ice candidate"), 4u);
}

// The refused candidate sits between two good ones. For an offer, the first good one is added, the
// failure ends the call, and neither good2 nor the answer follows.
TEST_F(Description, ARefusedQueuedCandidateEndsAnOfferBeforeTheAnswer) {
    rtc_test::RemotePeer remote(rt);
    fill({good, refused, good2});
    auto r = handle(remote.offer());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "attribute not long enough to be ICE candidate (1)");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(recorded(), std::vector<IceCandidateInit>{good});
    EXPECT_EQ(log->count("Added ice candidate"), 1u);
}

// For an answer, the same refused candidate is only logged and skipped, so good2 is still added.
// Nothing is sent because an answer needs no reply.
TEST_F(Description, AnAnswerSkipsARefusedQueuedCandidate) {
    // This side offers; a second peer answers.
    auto other = make_peer();
    auto other_channel = other->create_data_channel("devicetodevice", {true, true, 0});
    // A plain exchange between pc and a second peer, so pc holds a local offer that the returned
    // answer matches.
    auto exchange = [&]() -> shell::Task<SessionDescription> {
        auto mk = pc->create_offer();
        auto offer = co_await std::move(mk);
        auto set = pc->set_local_description(*offer);
        co_await std::move(set);
        auto rs = other->set_remote_description(*offer);
        co_await std::move(rs);
        auto ma = other->create_answer();
        auto answer = co_await std::move(ma);
        auto ls = other->set_local_description(*answer);
        co_await std::move(ls);
        co_return *answer;
    };
    auto answer = async_test::run(rt, exchange());
    fill({good, refused, good2});
    ASSERT_TRUE(handle(answer));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(recorded(), (std::vector<IceCandidateInit>{good, good2}));
    // The log order shows each candidate tried in turn after the remote description is set.
    EXPECT_EQ(log->texts(), (std::vector<std::string>{"Answer: Set remote description", "Added ice candidate",
                                                      "Error adding ice candidate: attribute not long enough to be ICE candidate (1)",
                                                      "Added ice candidate"}));
}

// Each refused description must leave no remote description, send nothing and add none of the
// queued candidates.
TEST_F(Description, RefusedDescriptionsChangeNothing) {
    struct Case {
        SessionDescription description;
        std::string failure;
    };
    rtc_test::RemotePeer remote(rt);
    auto offer = remote.offer();
    // Pranswer, rollback and unspecified are refused by kind, named as spelled in the message. An
    // answer with no local offer, unparsable text and a bare SDP are refused when the remote
    // description is set.
    const std::vector<Case> cases{
        {{SdpType::pranswer, offer.sdp}, "Unknown description type: pranswer"},
        {{SdpType::rollback, ""}, "Unknown description type: rollback"},
        {{SdpType::unspecified, offer.sdp}, "Unknown description type: Unspecified"},
        {{SdpType::answer, offer.sdp}, "Error setting remote description"},  // nothing was offered
        {{SdpType::offer, "not a session description"}, "Error setting remote description"},
        {{SdpType::offer, "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"},
         "Error setting remote description"},
    };
    // A good queued candidate whose addition would show in recorded().
    fill({good});
    for (const auto& c : cases) {
        auto r = handle(c.description);
        ASSERT_FALSE(r) << c.failure;
        EXPECT_EQ(r.error().message, c.failure);
    }
    // Even after six attempts no remote description was applied.
    EXPECT_FALSE(pc->remote_description());
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(recorded().empty());
}

}  // namespace
}  // namespace tarnu::rtc

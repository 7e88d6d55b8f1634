// The remote browser of the peer tests: a second webrtcbin that offers the negotiated
// channel "devicetodevice" and collects its local candidates and the texts it receives.
// Test thread and runtime; its callbacks only record.
#pragma once

#include "message.hpp"
#include "support.hpp"

#include <platform/webrtc/peer.hpp>

#include <mutex>

namespace rtc_test {

// Callbacks run on runtime threads and only append or set flags under m. The test thread reads
// copies through the accessors, so it never holds a reference into the vectors while a callback
// writes.
class RemotePeer {
public:
    explicit RemotePeer(shell::Runtime& rt) : m_rt(rt) {
        auto api = platform::webrtc::Api::create();
        if (!api) throw std::runtime_error(api.error().message);
        auto pc = api->new_peer_connection({rt.executor(), {"127.0.0.1"}});
        if (!pc) throw std::runtime_error(pc.error().message);
        pc_ = *pc;
        // nullopt marks the end of a gathering round.
        pc_->on_local_candidate([this](std::optional<platform::webrtc::LocalCandidate> c) {
            std::lock_guard l(m);
            if (c) candidates.push_back(*c);
            else gathered = true;
        });
        // The channel is created before offer(), so the offer carries a data section for it.
        auto dc = pc_->create_data_channel("devicetodevice", {true, true, 0});
        if (!dc) throw std::runtime_error(dc.error().message);
        dc_ = *dc;
        dc_->on_message([this](std::string text) {
            std::lock_guard l(m);
            // first_message_at is set only for the first text, because later texts find received
            // non-empty.
            if (received.empty()) first_message_at = std::chrono::steady_clock::now();
            received.push_back(std::move(text));
        });
        dc_->on_open([this] {
            std::lock_guard l(m);
            open = true;
            opened_at = std::chrono::steady_clock::now();
        });
    }

    // Creates and sets the offer; waits until some local candidates are known.
    platform::webrtc::SessionDescription offer() {
        // The local description must be set before candidates are gathered, so the wait below
        // comes after run returns. A failure in either step throws out of run.
        auto op = [this]() -> shell::Task<platform::webrtc::SessionDescription> {
            auto create = pc_->create_offer();
            auto o = co_await std::move(create);
            if (!o) throw std::runtime_error(o.error().message);
            auto set = pc_->set_local_description(*o);
            auto ok = co_await std::move(set);
            if (!ok) throw std::runtime_error(ok.error().message);
            co_return *o;
        };
        auto o = async_test::run(m_rt, op());
        // Returns once at least one candidate is known or gathering has ended with none, whichever
        // comes first.
        async_test::wait_until([&] {
            std::lock_guard l(m);
            return gathered || candidates.size() >= 1;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the rest of this gathering round
        return o;
    }

    void set_answer(platform::webrtc::SessionDescription answer) {
        auto op = [this, answer]() -> shell::Task<void> {
            auto set = pc_->set_remote_description(answer);
            auto ok = co_await std::move(set);
            if (!ok) throw std::runtime_error(ok.error().message);
        };
        async_test::run(m_rt, op());
    }

    // The result is ignored, so a candidate the connection rejects is skipped without failing the
    // test.
    void add(const platform::webrtc::IceCandidateInit& c) { (void)pc_->add_ice_candidate(c); }

    std::vector<platform::webrtc::IceCandidateInit> candidate_inits() {
        std::lock_guard l(m);
        std::vector<platform::webrtc::IceCandidateInit> out;
        // Each recorded LocalCandidate is converted by the connection into the init form that
        // signalling messages carry.
        for (auto& c : candidates) out.push_back(pc_->candidate_init(c));
        return out;
    }
    std::vector<std::string> texts() {
        std::lock_guard l(m);
        return received;
    }
    bool is_open() {
        std::lock_guard l(m);
        return open;
    }

    // Public so tests can read them directly; lock m first, since callbacks write them from other
    // threads.
    std::mutex m;
    std::vector<platform::webrtc::LocalCandidate> candidates;
    std::vector<std::string> received;
    bool gathered = false;
    bool open = false;
    std::chrono::steady_clock::time_point opened_at, first_message_at;

private:
    shell::Runtime& m_rt;
    std::shared_ptr<platform::webrtc::PeerConnection> pc_;
    std::shared_ptr<platform::webrtc::DataChannel> dc_;
};

}  // namespace rtc_test

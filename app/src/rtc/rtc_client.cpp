/*
 * Runs the answering WebRTC peer for one target. rtc_client builds a peer connection and a
 * negotiated data channel, and registers callbacks that each spawn a detached task on the
 * environment's executor. It then loops over the target's message queue until a one-slot done
 * channel fires; the lifetime timer or a failed or closed connection posts to it. Local and remote
 * candidates that arrive before the remote description are parked in shared lists, and
 * handle_description_message receives those lists. When the data channel opens, the MAC report is
 * sent at once if a remote candidate was already added; otherwise a shared flag defers it to the
 * next added candidate.
 */
#include "rtc_client.hpp"

#include "description.hpp"
#include "mac_report.hpp"

#include <shell/async/select.hpp>
#include <shell/log.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <arpa/inet.h>

#include <atomic>

namespace tarnu::rtc {

namespace {

namespace webrtc = platform::webrtc;

struct Done {};
using DoneSender = shell::async::Sender<Done>;

// Posts without waiting, so it can be called from a plain connection-state callback as well as
// from the timer task. A refused post is only logged and never retried.
void post_done(const DoneSender& done) {
    if (auto posted = done.try_send(Done{}); !posted)
        shell::log::error(log_target, "Error sending done message: {}", posted.error().message());
}

// Sleeps for the client's lifetime on the current executor, then asks the client loop to end. The
// task holds its own copy of the done sender.
shell::Task<void> client_timer(std::chrono::steady_clock::duration lifetime, DoneSender done) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, lifetime);
    co_await timer.async_wait(boost::asio::use_awaitable);
    post_done(done);
}

// Shared by every local-candidate task of one client. The weak pointer keeps these detached tasks
// from holding the peer connection alive on their own.
struct LocalCandidateContext {
    std::string target;
    std::string own_id;
    std::weak_ptr<webrtc::PeerConnection> peer_connection;
    std::shared_ptr<LocalCandidateList> pending_local_candidates;
    MessageSender outgoing;
};

// Handles one gathered local candidate. Shared-space addresses are dropped. Candidates found
// before the remote description are parked. All others go to outgoing as an Ice message from
// own_id to target.
shell::Task<void> on_local_candidate(std::shared_ptr<LocalCandidateContext> ctx,
                                     std::optional<webrtc::LocalCandidate> candidate) {
    // An empty optional marks the end of gathering, so there is nothing to send.
    if (!candidate) co_return;  // gathering complete
    const std::string address = candidate->address();
    if (is_shared_address(address)) co_return;
    // Addresses that are not dotted quads (IPv6, host names) go on like any other.
    shell::log::info(log_target, "Found ice candidate {}", address);
    auto pc = ctx->peer_connection.lock();
    if (!pc) {
        shell::log::info(log_target, "Peer connection dropped");
        co_return;
    }
    // rtc_client passes the same pending list to handle_description_message, so parked candidates
    // are not lost.
    if (!pc->remote_description()) {
        shell::log::info(log_target, "Waiting for remote description");
        auto held = co_await ctx->pending_local_candidates->lock();
        held->push_back(std::move(*candidate));
        co_return;
    }
    // The candidate init is built while the connection is still locked, because it needs pc.
    Message ice = Ice{{ctx->target, ctx->own_id, "headless", pc->candidate_init(*candidate)}};
    pc.reset();  // the connection is not kept alive across the wait for room
    // send may wait for room on the outgoing queue. A failure is logged, and the candidate is then
    // dropped.
    auto put = ctx->outgoing.send(std::move(ice));
    if (auto sent = co_await std::move(put); !sent)
        shell::log::error(log_target, "Error sending ice candidate: {}", sent.error().message());
}

// Logs any error instead of returning it, so the report can run as a detached task or be awaited
// inline by the client loop.
shell::Task<void> run_mac_report(std::shared_ptr<webrtc::DataChannel> channel, std::shared_ptr<CandidateList> added,
                                 std::shared_ptr<const RtcEnvironment> env) {
    auto report = send_mac_through_data_channel(std::move(channel), std::move(added), env->mac_lookup, env->blocking);
    if (auto done = co_await std::move(report); !done)
        shell::log::error(log_target, "Error sending mac through data channel: {}", done.error().message);
}

// Decides when the MAC report goes out. It runs at once if a remote candidate was already added.
// Otherwise it sets the flag that rtc_client checks after each added remote candidate.
shell::Task<void> on_channel_open(std::shared_ptr<webrtc::DataChannel> channel, std::shared_ptr<CandidateList> added,
                                  std::shared_ptr<std::atomic<bool>> send_mac_on_next_candidate,
                                  std::shared_ptr<const RtcEnvironment> env) {
    shell::log::info(log_target, "Data channel opened");
    bool empty = false;
    {
        // The inner scope releases the list lock before the report runs, so the lock is not held
        // across it. run_mac_report receives the same list.
        auto list = co_await added->lock();
        empty = list->empty();
    }
    if (empty) {
        shell::log::info(log_target, "No candidate for some reason, trying on next added candidate");
        // Once set, the flag stays set. Each later added remote candidate then runs the report
        // from rtc_client's loop.
        send_mac_on_next_candidate->store(true);
        co_return;
    }
    auto report = run_mac_report(std::move(channel), std::move(added), std::move(env));
    co_await std::move(report);
}

}  // namespace

bool is_shared_address(std::string_view address) {
    in_addr a{};
    // inet_pton needs a null-terminated string, which a string_view does not promise.
    const std::string text(address);
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(&a.s_addr);
    return b[0] == 100 && b[1] >= 64 && b[1] <= 127;
}

shell::Task<std::expected<void, Failure>> rtc_client(std::shared_ptr<const RtcEnvironment> env, std::string target,
                                                     std::string own_id, MessageReceiver messages,
                                                     MessageSender outgoing) {
    shell::log::info(log_target, "Creating rtc client for target {}", target);
    auto api = webrtc::Api::create();
    // Each set-up failure returns a Failure carrying the stack's message and an empty second
    // field. After the loop starts, the function only returns success.
    if (!api) co_return std::unexpected(Failure{api.error().message, std::nullopt});
    webrtc::Configuration config{env->executor, env->local_addresses};
    auto created = api->new_peer_connection(config);
    if (!created) co_return std::unexpected(Failure{created.error().message, std::nullopt});
    std::shared_ptr<webrtc::PeerConnection> pc = std::move(*created);

    // One slot: the first Done ends the loop. The timer task and the connection-state callback
    // each hold a sender, and only this coroutine receives.
    auto [done_tx, done_rx] = shell::async::channel<Done>(1);
    {
        auto timer = client_timer(env->lifetime, done_tx);
        shell::spawn(env->executor, std::move(timer), "rtc client timer");
    }

    // These are held through shared pointers because callbacks and detached tasks use them beyond
    // any single await. The pending lists collect what arrives before the remote description.
    // added_remote_candidates records what was given to the connection, for the MAC report.
    auto pending_local_candidates = std::make_shared<LocalCandidateList>();
    auto pending_remote_candidates = std::make_shared<CandidateList>();
    auto added_remote_candidates = std::make_shared<CandidateList>();
    auto send_mac_on_next_candidate = std::make_shared<std::atomic<bool>>(false);

    auto ex = env->executor;
    // target and own_id are copied into the context, so local-candidate tasks do not depend on
    // this coroutine's frame.
    auto local_ctx = std::make_shared<LocalCandidateContext>(
        LocalCandidateContext{target, own_id, pc, pending_local_candidates, outgoing});
    // The callback is not a coroutine, so it spawns a task for each candidate instead of awaiting.
    // The tasks may therefore finish in any order.
    pc->on_local_candidate([ex, local_ctx](std::optional<webrtc::LocalCandidate> c) {
        shell::spawn(ex, on_local_candidate(local_ctx, std::move(c)), "rtc local candidate");
    });
    pc->on_ice_connection_state([](webrtc::IceConnectionState state) {
        shell::log::info(log_target, "ICE connection state: {}", webrtc::to_string(state));
    });
    // Only failed or closed end the client; every other state returns here without effect.
    pc->on_connection_state([done = done_tx](webrtc::PeerConnectionState state) {
        if (state != webrtc::PeerConnectionState::failed && state != webrtc::PeerConnectionState::closed) return;
        shell::log::info(log_target, "Connection state: {}, cleaning up", webrtc::to_string(state));
        post_done(done);
    });

    // Because the channel is negotiated with id 0, neither side announces it in-band. The remote
    // peer must create its channel with the same id.
    webrtc::DataChannelInit init{.ordered = true, .negotiated = true, .id = 0};
    auto made = pc->create_data_channel("devicetodevice", init);
    if (!made) co_return std::unexpected(Failure{made.error().message, std::nullopt});
    std::shared_ptr<webrtc::DataChannel> channel = std::move(*made);
    // The lambda captures channel itself, which keeps the channel alive for as long as the
    // callback is held.
    channel->on_open([ex, channel, added_remote_candidates, send_mac_on_next_candidate, env] {
        shell::spawn(ex, on_channel_open(channel, added_remote_candidates, send_mac_on_next_candidate, env),
                     "rtc data channel open");
    });

    // After the target queue closes, the loop still waits for done, so the connection lives until
    // its lifetime ends or it fails or closes.
    bool queue_closed = false;
    for (;;) {
        std::optional<Message> message;
        if (queue_closed) {
            co_await done_rx.recv();
            break;
        }
        // Alternative 0 is the done receiver and alternative 1 is the message queue, which is what
        // the index checks below rely on.
        auto wait = shell::async::select(done_rx, messages);
        auto event = co_await std::move(wait);
        if (event.index() == 0) break;  // done, whatever the outcome of the wait
        message = std::move(std::get<1>(event));
        // An empty message means the target queue is closed and drained.
        if (!message) {
            queue_closed = true;
            continue;
        }

        if (auto* ice = std::get_if<Ice>(&*message)) {
            IceCandidateInit candidate = std::move(ice->payload.candidate);
            // A remote candidate cannot be added before the remote description exists, so it waits
            // in the pending list for handle_description_message.
            if (!pc->remote_description()) {
                {
                    auto pending = co_await pending_remote_candidates->lock();
                    pending->push_back(std::move(candidate));
                }
                shell::log::info(log_target, "Queued ice candidate");
                continue;
            }
            // A refused candidate is logged, and the loop goes on.
            if (auto added = pc->add_ice_candidate(candidate); !added)
                shell::log::error(log_target, "Error adding ice candidate: {}", added.error().message);
            {
                auto list = co_await added_remote_candidates->lock();
                list->push_back(std::move(candidate));  // also when refused: still reported
            }
            shell::log::info(log_target, "Added ice candidate");
            // The report is awaited inline, so no further signalling message is read until it
            // finishes.
            if (send_mac_on_next_candidate->load()) {
                auto report = run_mac_report(channel, added_remote_candidates, env);
                co_await std::move(report);
            }
            continue;
        }
        // Offer or answer alike: the description's own kind decides.
        WSDescriptionMessage description = std::holds_alternative<Offer>(*message)
                                               ? std::move(std::get<Offer>(*message).payload)
                                               : std::move(std::get<Answer>(*message).payload);
        // A failed offer or answer is only logged, and the client keeps serving the queue.
        auto handle = handle_description_message(std::move(description), pc, pending_remote_candidates,
                                                 added_remote_candidates, pending_local_candidates, outgoing, own_id,
                                                 target);
        if (auto handled = co_await std::move(handle); !handled)
            shell::log::error(log_target, "Error handling description message: {}", handled.error().message);
    }
    // Reached only after done. Returning releases messages together with every other handle this
    // frame holds.
    co_return std::expected<void, Failure>{};
}

RtcClientFn rtc_client_fn(std::shared_ptr<const RtcEnvironment> env) {
    // Binds env, so the router can call the client with just the four per-target arguments.
    return [env](std::string target, std::string own_id, MessageReceiver messages, MessageSender outgoing) {
        return rtc_client(env, std::move(target), std::move(own_id), std::move(messages), std::move(outgoing));
    };
}

}  // namespace tarnu::rtc

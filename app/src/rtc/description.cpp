/*
 * Applies a remote session description to a peer connection, choosing the path by the SDP's own
 * type. For an offer it sets the remote description, creates and sets an answer, feeds the queued
 * remote candidates to the connection, records each accepted one in `added`, sends the answer and
 * then each held local candidate to the target. For an answer it sets the remote description and
 * feeds the queued candidates, logging and skipping any that are refused. Neither path empties the
 * pending lists. Any other type ends in a `Failure`.
 */
#include "description.hpp"

#include <shell/log.hpp>

namespace tarnu::rtc {

namespace {

using Result = std::expected<void, Failure>;

// Builds a `Failure` whose optional cause carries the stack's or the queue's own error text.
Failure failure(std::string message, std::optional<std::string> cause = std::nullopt) {
    return Failure{std::move(message), std::move(cause)};
}

shell::Task<Result> apply_offer(SessionDescription description, std::shared_ptr<platform::webrtc::PeerConnection> pc,
                                std::shared_ptr<CandidateList> pending_remote, std::shared_ptr<CandidateList> added,
                                std::shared_ptr<LocalCandidateList> pending_local, MessageSender outgoing,
                                std::string own_id, std::string target) {
    // Operations are named before they are awaited (g++ 12 and temporaries in co_await).
    auto set_remote = pc->set_remote_description(std::move(description));
    if (auto set = co_await std::move(set_remote); !set)
        co_return std::unexpected(failure("Error setting remote description", set.error().message));
    shell::log::info(log_target, "Offer: Set remote description");
    auto create = pc->create_answer();
    auto answer = co_await std::move(create);
    if (!answer) co_return std::unexpected(failure("Error creating answer", answer.error().message));
    auto set_local = pc->set_local_description(std::move(*answer));
    if (auto set = co_await std::move(set_local); !set)
        co_return std::unexpected(failure("Error setting local description", set.error().message));
    {
        // The pending list stays locked for the whole loop, across each awaited lock on `added`,
        // so its locks are always taken in the order pending, then added.
        auto pending = co_await pending_remote->lock();
        for (const IceCandidateInit& candidate : *pending) {
            // A refusal here ends the whole operation with the stack's own error.
            if (auto added_ok = pc->add_ice_candidate(candidate); !added_ok)
                co_return std::unexpected(failure(added_ok.error().message));
            {
                auto list = co_await added->lock();
                list->push_back(candidate);
            }
            shell::log::info(log_target, "Added ice candidate");
        }
    }
    // The description is read back from the connection, because `*answer` was moved into
    // `set_local_description`.
    auto local = pc->local_description();
    if (!local) co_return std::unexpected(failure("No local description"));
    // The reply goes to `target`, comes from `own_id` and has mode "browser".
    Message reply = Answer{{target, own_id, "browser", std::move(*local)}};
    auto send_answer = outgoing.send(std::move(reply));
    if (auto sent = co_await std::move(send_answer); !sent)
        co_return std::unexpected(failure("Error sending answer message", std::string(sent.error().message())));
    {
        // Held local candidates go out only after the answer was sent. The list stays locked while
        // each send is awaited, and it is not cleared.
        auto held = co_await pending_local->lock();
        for (const auto& candidate : *held) {
            // `candidate_init` turns the stack's local candidate into the init form that an `Ice`
            // message carries.
            Message ice = Ice{{target, own_id, "browser", pc->candidate_init(candidate)}};
            auto send_ice = outgoing.send(std::move(ice));
            if (auto sent = co_await std::move(send_ice); !sent)
                co_return std::unexpected(failure("Error sending ice candidate", std::string(sent.error().message())));
        }
    }
    co_return Result{};
}

shell::Task<Result> apply_answer(SessionDescription description, std::shared_ptr<platform::webrtc::PeerConnection> pc,
                                 std::shared_ptr<CandidateList> pending_remote, std::shared_ptr<CandidateList> added) {
    auto set_remote = pc->set_remote_description(std::move(description));
    if (auto set = co_await std::move(set_remote); !set)
        co_return std::unexpected(failure("Error setting remote description", set.error().message));
    shell::log::info(log_target, "Answer: Set remote description");
    // This lock is held until the coroutine returns.
    auto pending = co_await pending_remote->lock();
    for (const IceCandidateInit& candidate : *pending) {
        // Unlike the offer path, a refused candidate is only logged. It is not added to `added`,
        // and the loop goes on with the next one.
        if (auto added_ok = pc->add_ice_candidate(candidate); !added_ok) {
            shell::log::error(log_target, "Error adding ice candidate: {}", added_ok.error().message);
            continue;
        }
        {
            auto list = co_await added->lock();
            list->push_back(candidate);
        }
        shell::log::info(log_target, "Added ice candidate");
    }
    co_return Result{};
}

}  // namespace

shell::Task<std::expected<void, Failure>> handle_description_message(
    WSDescriptionMessage message, std::shared_ptr<platform::webrtc::PeerConnection> peer_connection,
    std::shared_ptr<CandidateList> pending_remote_candidates, std::shared_ptr<CandidateList> added_remote_candidates,
    std::shared_ptr<LocalCandidateList> pending_local_candidates, MessageSender outgoing, std::string own_id,
    std::string target) {
    // The kind inside the description decides, not the message's variant.
    switch (message.sdp.type) {
        case SdpType::offer: {
            auto op = apply_offer(std::move(message.sdp), std::move(peer_connection),
                                  std::move(pending_remote_candidates), std::move(added_remote_candidates),
                                  std::move(pending_local_candidates), std::move(outgoing), std::move(own_id),
                                  std::move(target));
            co_return co_await std::move(op);
        }
        case SdpType::answer: {
            auto op = apply_answer(std::move(message.sdp), std::move(peer_connection),
                                   std::move(pending_remote_candidates), std::move(added_remote_candidates));
            co_return co_await std::move(op);
        }
        // Every type other than offer and answer falls through to the failure below.
        default:
            break;
    }
    co_return std::unexpected(
        Failure{"Unknown description type: " + std::string(platform::webrtc::to_string(message.sdp.type)), std::nullopt});
}

}  // namespace tarnu::rtc

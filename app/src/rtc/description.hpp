// Applying a target's session description to its peer connection: for an offer the
// answer, the queued remote candidates and the held-back local candidates; for an
// answer the queued remote candidates. Runs on the rtc client's message loop.
#pragma once

#include "client_state.hpp"
#include "failure.hpp"
#include "router.hpp"

namespace tarnu::rtc {

shell::Task<std::expected<void, Failure>> handle_description_message(
    WSDescriptionMessage message, std::shared_ptr<platform::webrtc::PeerConnection> peer_connection,
    std::shared_ptr<CandidateList> pending_remote_candidates, std::shared_ptr<CandidateList> added_remote_candidates,
    std::shared_ptr<LocalCandidateList> pending_local_candidates, MessageSender outgoing, std::string own_id,
    std::string target);

}  // namespace tarnu::rtc

// The MAC report: for every remote candidate added so far, one {"mac": ...} or
// {"error": ...} text on the data channel. Runs on the runtime; the lookups go to the
// pool for blocking work while the candidate list stays locked.
#pragma once

#include "client_state.hpp"
#include "failure.hpp"

#include <optional>

namespace tarnu::rtc {

struct MacMessage {
    std::optional<std::string> mac;
    std::optional<std::string> error;
};

// Compact JSON; a member without a value is left out.
std::string write_mac_message(const MacMessage& m);

// Fails only for a candidate text that does not parse (the ones before it were sent).
shell::Task<std::expected<void, Failure>> send_mac_through_data_channel(
    std::shared_ptr<platform::webrtc::DataChannel> channel, std::shared_ptr<CandidateList> added_remote_candidates,
    MacLookup lookup, shell::Executor blocking);

}  // namespace tarnu::rtc

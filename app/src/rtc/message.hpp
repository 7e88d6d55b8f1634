// Signalling messages between the page and the peer connections: the Message record,
// its strict JSON reader and its fixed-order JSON writer. Pure functions; any thread.
#pragma once

#include <platform/webrtc/types.hpp>

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace tarnu::rtc {

using platform::webrtc::IceCandidateInit;
using platform::webrtc::SdpType;
using platform::webrtc::SessionDescription;

struct WSDescriptionMessage {
    std::string to;
    std::string from;
    std::string mode;
    SessionDescription sdp;
    bool operator==(const WSDescriptionMessage&) const = default;
};

struct WSIceMessage {
    std::string to;
    std::string from;
    std::string mode;
    IceCandidateInit candidate;
    bool operator==(const WSIceMessage&) const = default;
};

struct Offer {
    WSDescriptionMessage payload;
    bool operator==(const Offer&) const = default;
};
struct Answer {
    WSDescriptionMessage payload;
    bool operator==(const Answer&) const = default;
};
struct Ice {
    WSIceMessage payload;
    bool operator==(const Ice&) const = default;
};

using Message = std::variant<Offer, Answer, Ice>;

// The payload's "from" (the target) and "to" (the own id).
const std::string& message_from(const Message& m);
const std::string& message_to(const Message& m);

// Reads one payload text; the failure is a description no user or peer sees.
std::expected<Message, std::string> read_message(std::string_view text);

// The JSON value and its compact text: members in the fixed order, nulls written out.
nlohmann::ordered_json message_json(const Message& m);
std::string write_message(const Message& m);

}  // namespace tarnu::rtc

// Parsing of ICE candidate attribute texts ("foundation component transport priority
// address port typ type [extensions]"). Pure functions; any thread.
#pragma once

#include "platform/webrtc/types.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace platform::webrtc {

struct CandidateFields {
    std::string foundation;  // a leading "candidate:" stays part of it
    std::uint16_t component = 0;
    std::string transport;
    std::uint32_t priority = 0;
    std::string address;  // as written: IPv4, IPv6 or a multicast DNS name
    std::uint16_t port = 0;
    std::string type;  // host, srflx, prflx, relay
};

// Parses the text exactly as given. Fails with a description for fewer than eight fields,
// a non-numeric component, priority or port, a missing "typ" or an unknown type.
std::expected<CandidateFields, Error> parse_candidate(std::string_view text);

}  // namespace platform::webrtc

/*
 * Splits an ICE candidate attribute on whitespace, checks its first eight fields and fills a
 * CandidateFields; anything after the type is ignored. Number fields must be whole decimal digits
 * that fit their target type. The same file gives the printable names of the SDP types and both
 * state enumerations, and the reverse lookup for SDP types.
 */
#include "platform/webrtc/candidate.hpp"

#include <charconv>
#include <vector>

namespace platform::webrtc {

namespace {

// Any run of spaces, tabs, CR or LF separates fields, and empty fields never appear. For example,
// " 1  2\r\n" yields {"1", "2"}, and an empty or all-blank text yields no fields.
std::vector<std::string_view> split_fields(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
        std::size_t start = i;
        while (i < text.size() && !(text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// The whole field must be consumed. "12x" fails the end check, "70000" into a uint16 fails with
// result_out_of_range, and "-1" or "+1" into an unsigned type fails because from_chars accepts no
// sign there.
template <class N>
bool parse_number(std::string_view s, N& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::expected<CandidateFields, Error> parse_candidate(std::string_view text) {
    const auto f = split_fields(text);
    if (f.size() < 8)
        return std::unexpected(Error{"attribute not long enough to be ICE candidate (" + std::to_string(f.size()) + ")"});
    CandidateFields c;
    c.foundation = f[0];
    if (!parse_number(f[1], c.component)) return std::unexpected(Error{"invalid candidate component: " + std::string(f[1])});
    c.transport = f[2];
    if (!parse_number(f[3], c.priority)) return std::unexpected(Error{"invalid candidate priority: " + std::string(f[3])});
    c.address = f[4];
    if (!parse_number(f[5], c.port)) return std::unexpected(Error{"invalid candidate port: " + std::string(f[5])});
    // "typ" and the type names below are matched case-sensitively, so "TYP" or "HOST" is refused.
    if (f[6] != "typ") return std::unexpected(Error{"expected \"typ\" in candidate, found: " + std::string(f[6])});
    c.type = f[7];
    if (c.type != "host" && c.type != "srflx" && c.type != "prflx" && c.type != "relay")
        return std::unexpected(Error{"unknown candidate type: " + c.type});
    return c;
}

// unspecified, and any value outside the enumerators, falls through to the trailing return.
// sdp_type_from_string accepts exactly these spellings, so each one round-trips.
std::string_view to_string(SdpType type) {
    switch (type) {
        case SdpType::offer: return "offer";
        case SdpType::pranswer: return "pranswer";
        case SdpType::answer: return "answer";
        case SdpType::rollback: return "rollback";
        case SdpType::unspecified: break;
    }
    return "Unspecified";
}

// Exact, case-sensitive matches only: "Offer" gives nullopt.
std::optional<SdpType> sdp_type_from_string(std::string_view text) {
    if (text == "offer") return SdpType::offer;
    if (text == "pranswer") return SdpType::pranswer;
    if (text == "answer") return SdpType::answer;
    if (text == "rollback") return SdpType::rollback;
    if (text == "Unspecified") return SdpType::unspecified;
    return std::nullopt;
}

// As with the SDP type, unspecified and any out-of-range value land on "Unspecified".
std::string_view to_string(IceConnectionState state) {
    switch (state) {
        case IceConnectionState::new_: return "New";
        case IceConnectionState::checking: return "Checking";
        case IceConnectionState::connected: return "Connected";
        case IceConnectionState::completed: return "Completed";
        case IceConnectionState::disconnected: return "Disconnected";
        case IceConnectionState::failed: return "Failed";
        case IceConnectionState::closed: return "Closed";
        case IceConnectionState::unspecified: break;
    }
    return "Unspecified";
}

std::string_view to_string(PeerConnectionState state) {
    switch (state) {
        case PeerConnectionState::new_: return "New";
        case PeerConnectionState::connecting: return "Connecting";
        case PeerConnectionState::connected: return "Connected";
        case PeerConnectionState::disconnected: return "Disconnected";
        case PeerConnectionState::failed: return "Failed";
        case PeerConnectionState::closed: return "Closed";
        case PeerConnectionState::unspecified: break;
    }
    return "Unspecified";
}

}  // namespace platform::webrtc

// Plain WebRTC records shared by the stack wrapper and its users: session descriptions,
// ICE candidate inits, state enumerations with printable names, errors. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::webrtc {

struct Error {
    std::string message;
};

enum class SdpType { unspecified, offer, pranswer, answer, rollback };

// "Unspecified", "offer", "pranswer", "answer", "rollback".
std::string_view to_string(SdpType type);
std::optional<SdpType> sdp_type_from_string(std::string_view text);

struct SessionDescription {
    SdpType type = SdpType::unspecified;
    std::string sdp;
    bool operator==(const SessionDescription&) const = default;
};

// The standard's RTCIceCandidateInit.
struct IceCandidateInit {
    std::string candidate;
    std::optional<std::string> sdp_mid;
    std::optional<std::uint16_t> sdp_mline_index;
    std::optional<std::string> username_fragment;
    bool operator==(const IceCandidateInit&) const = default;
};

enum class IceConnectionState { unspecified, new_, checking, connected, completed, disconnected, failed, closed };
enum class PeerConnectionState { unspecified, new_, connecting, connected, disconnected, failed, closed };

// Capitalised names: "New", "Checking", ... and "Unspecified".
std::string_view to_string(IceConnectionState state);
std::string_view to_string(PeerConnectionState state);

}  // namespace platform::webrtc

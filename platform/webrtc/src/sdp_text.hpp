// Reading the few attributes the wrapper needs from SDP text: per media line its mid,
// ICE user fragment and DTLS fingerprint (media level over session level). Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::webrtc::detail {

struct MediaInfo {
    std::optional<std::string> mid;
    std::optional<std::string> ufrag;
    std::optional<std::string> pwd;
    std::optional<std::string> fingerprint;  // "sha-256 AB:CD:..."
};

struct SdpInfo {
    bool has_version = false;
    bool has_origin = false;
    std::vector<MediaInfo> media;
};

SdpInfo read_sdp(std::string_view text);

// The fingerprint of a DER certificate in the algorithm named ("sha-1", "sha-256", ...),
// as upper-case hex pairs joined by colons; nullopt for an unknown algorithm.
std::optional<std::string> certificate_fingerprint(std::string_view algorithm, const std::string& pem);

// True when `expected` ("algorithm HEX:HEX...") names the certificate in `pem`.
bool fingerprint_matches(const std::string& expected, const std::string& pem);

}  // namespace platform::webrtc::detail

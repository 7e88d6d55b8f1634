/*
 * Extracts each media section's mid, ICE ufrag and pwd, and fingerprint from SDP text line by
 * line, and computes or checks a certificate's fingerprint with GLib checksums. read_sdp files
 * attributes seen before the first m= line into a session record and later ones into the latest
 * media record, then copies session values into media fields left empty. fingerprint_matches
 * splits an "algorithm HEX" text and compares it with certificate_fingerprint, which hashes the
 * DER bytes decoded from the first PEM certificate block.
 */
#include "sdp_text.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace platform::webrtc::detail {

namespace {

// A trailing CR is stripped so CRLF lines compare equal to LF ones; a leading CR is kept.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

std::string upper(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

SdpInfo read_sdp(std::string_view text) {
    SdpInfo info;
    MediaInfo session;
    MediaInfo* current = &session;
    std::size_t pos = 0;
    bool first = true;
    // The <= lets a last line without a newline still be read; after a trailing newline the final
    // pass sees an empty line and leaves pos past the end.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty()) continue;
        // Only the first non-empty line is tested, and it must be exactly v=0 after trimming.
        if (first) info.has_version = line == "v=0";
        first = false;
        if (line.starts_with("o=")) info.has_origin = true;
        if (line.starts_with("m=")) {
            info.media.emplace_back();
            // current is re-pointed after each emplace_back, so a pointer left dangling by vector
            // growth is never used.
            current = &info.media.back();
            continue;
        }
        auto attr = [&](std::string_view name) -> std::optional<std::string> {
            if (!line.starts_with(name)) return std::nullopt;
            return std::string(trim(line.substr(name.size())));
        };
        // Prefixes match case-sensitively; a repeated attribute in the same section overwrites the
        // earlier value.
        if (auto v = attr("a=mid:")) current->mid = v;
        if (auto v = attr("a=ice-ufrag:")) current->ufrag = v;
        if (auto v = attr("a=ice-pwd:")) current->pwd = v;
        if (auto v = attr("a=fingerprint:")) current->fingerprint = v;
    }
    for (auto& m : info.media) {
        if (!m.ufrag) m.ufrag = session.ufrag;
        if (!m.pwd) m.pwd = session.pwd;
        if (!m.fingerprint) m.fingerprint = session.fingerprint;
    }
    return info;
}

std::optional<std::string> certificate_fingerprint(std::string_view algorithm, const std::string& pem) {
    GChecksumType type;
    const std::string alg = lower(algorithm);
    if (alg == "sha-1") type = G_CHECKSUM_SHA1;
    else if (alg == "sha-256") type = G_CHECKSUM_SHA256;
    else if (alg == "sha-384") type = G_CHECKSUM_SHA384;
    else if (alg == "sha-512") type = G_CHECKSUM_SHA512;
    else return std::nullopt;

    // The first PEM block's base64 body is the DER certificate.
    const auto begin = pem.find("-----BEGIN CERTIFICATE-----");
    if (begin == std::string::npos) return std::nullopt;
    const auto body = pem.find('\n', begin);
    const auto end = pem.find("-----END CERTIFICATE-----", begin);
    if (body == std::string::npos || end == std::string::npos || end < body) return std::nullopt;
    const std::string b64 = pem.substr(body + 1, end - body - 1);
    gsize der_len = 0;
    std::unique_ptr<guchar, decltype(&g_free)> der(g_base64_decode(b64.c_str(), &der_len), &g_free);
    if (!der || der_len == 0) return std::nullopt;

    std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sum(g_checksum_new(type), &g_checksum_free);
    g_checksum_update(sum.get(), der.get(), static_cast<gssize>(der_len));
    // GLib gives lower-case hex; for SHA-256 its 64 characters become 32 upper-case pairs joined
    // by 31 colons, 95 characters in all.
    const std::string hex = upper(g_checksum_get_string(sum.get()));
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (i) out += ':';
        out += hex.substr(i, 2);
    }
    return out;
}

bool fingerprint_matches(const std::string& expected, const std::string& pem) {
    const auto space = expected.find(' ');
    if (space == std::string::npos) return false;
    const auto actual = certificate_fingerprint(expected.substr(0, space), pem);
    // The algorithm name is matched case-insensitively, and the expected hex is upper-cased and
    // trimmed, so "sha-256 ab:cd" compares as AB:CD. No space, an unknown algorithm or an
    // unreadable PEM gives false.
    return actual && *actual == upper(trim(expected.substr(space + 1)));
}

}  // namespace platform::webrtc::detail

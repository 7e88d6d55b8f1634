#include <net/if_dl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>

#include "netif_link.hpp"

namespace platform::netif::detail {

bool is_link_layer(const ifaddrs& entry) { return entry.ifa_addr->sa_family == AF_LINK; }

std::optional<std::string> link_layer_mac(const ifaddrs& entry) {
    // sockaddr_dl is variable-length: read it in place, bounded by its own sdl_len.
    const auto* dl = reinterpret_cast<const sockaddr_dl*>(entry.ifa_addr);
    if (dl->sdl_alen != 6) return std::nullopt;
    if (offsetof(sockaddr_dl, sdl_data) + dl->sdl_nlen + dl->sdl_alen > dl->sdl_len) return std::nullopt;
    return mac_text(reinterpret_cast<const unsigned char*>(LLADDR(dl)));
}

Ipv6 ipv6_bytes(const ifaddrs& entry) {
    sockaddr_in6 sin6;
    std::memcpy(&sin6, entry.ifa_addr, sizeof sin6);
    Ipv6 v6;
    std::memcpy(v6.octets.data(), &sin6.sin6_addr, 16);
    // This kernel embeds the scope (interface index) in bytes 2-3 of link-local addresses
    // (fe80:4::1); those bytes are zero on the wire and in the address's text.
    const bool link_local = v6.octets[0] == 0xfe && (v6.octets[1] & 0xc0) == 0x80;
    const bool mc_link_local = v6.octets[0] == 0xff && (v6.octets[1] & 0x0f) == 0x02;
    if (link_local || mc_link_local) {
        v6.octets[2] = 0;
        v6.octets[3] = 0;
    }
    return v6;
}

}  // namespace platform::netif::detail

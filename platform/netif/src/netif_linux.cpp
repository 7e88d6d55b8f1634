#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "netif_link.hpp"

namespace platform::netif::detail {

bool is_link_layer(const ifaddrs& entry) { return entry.ifa_addr->sa_family == AF_PACKET; }

std::optional<std::string> link_layer_mac(const ifaddrs& entry) {
    sockaddr_ll ll;
    std::memcpy(&ll, entry.ifa_addr, sizeof ll);
    // Tunnels and the like have no address or a different-sized one: that is no MAC.
    if (ll.sll_halen != 6) return std::nullopt;
    return mac_text(ll.sll_addr);
}

Ipv6 ipv6_bytes(const ifaddrs& entry) {
    sockaddr_in6 sin6;
    std::memcpy(&sin6, entry.ifa_addr, sizeof sin6);
    Ipv6 v6;
    std::memcpy(v6.octets.data(), &sin6.sin6_addr, 16);
    return v6;
}

}  // namespace platform::netif::detail

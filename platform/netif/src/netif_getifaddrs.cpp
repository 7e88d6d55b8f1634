/*
 * Turns the system's getifaddrs list into one Interface record per name. IPv4 addresses are copied
 * here, while IPv6 and link-layer entries go through the per-system helpers in detail. The list is
 * freed by an owning wrapper on every return path. Records keep the order in which names first
 * appear, addresses keep list order, and a name keeps only its first link-layer MAC.
 */
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "netif_link.hpp"
#include "platform/netif.hpp"

namespace platform::netif {

namespace detail {

// Reads exactly six bytes and writes each as two hex digits, high nibble first, so 0x0A becomes
// "0a". The 17 reserved characters are 12 digits plus 5 colons.
std::string mac_text(const unsigned char* bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string s;
    s.reserve(17);
    for (int i = 0; i < 6; ++i) {
        if (i != 0) s.push_back(':');
        s.push_back(hex[bytes[i] >> 4]);
        s.push_back(hex[bytes[i] & 0x0f]);
    }
    return s;
}

}  // namespace detail

namespace {

struct IfaddrsList {
    ifaddrs* head = nullptr;
    IfaddrsList() = default;
    IfaddrsList(const IfaddrsList&) = delete;
    IfaddrsList& operator=(const IfaddrsList&) = delete;
    ~IfaddrsList() {
        if (head != nullptr) ::freeifaddrs(head);
    }
};

// A linear search by name keeps the records in first-appearance order; a name not seen yet gets a
// new record with no addresses and no MAC.
Interface& record_for(std::vector<Interface>& out, const char* name) {
    for (Interface& i : out)
        if (i.name == name) return i;
    out.push_back(Interface{name, {}, std::nullopt});
    return out.back();
}

}  // namespace

std::expected<std::vector<Interface>, std::string> interfaces() {
    IfaddrsList list;
    if (::getifaddrs(&list.head) != 0)
        return std::unexpected("getifaddrs: " + std::system_category().message(errno));

    std::vector<Interface> out;
    for (const ifaddrs* e = list.head; e != nullptr; e = e->ifa_next) {
        if (e->ifa_name == nullptr) continue;
        // The record is created before ifa_addr is checked, so an interface with no address still
        // appears in the result.
        Interface& rec = record_for(out, e->ifa_name);
        if (e->ifa_addr == nullptr) continue;
        switch (e->ifa_addr->sa_family) {
            case AF_INET: {
                sockaddr_in sin;
                std::memcpy(&sin, e->ifa_addr, sizeof sin);  // the list's storage may be unaligned
                Ipv4 v4;
                std::memcpy(v4.octets.data(), &sin.sin_addr, 4);
                rec.addresses.emplace_back(v4);
                break;
            }
            case AF_INET6:
                rec.addresses.emplace_back(detail::ipv6_bytes(*e));
                break;
            default:
                // The !rec.mac test keeps the first link-layer MAC found for a name and ignores
                // any later ones.
                if (detail::is_link_layer(*e) && !rec.mac) rec.mac = detail::link_layer_mac(*e);
                break;
        }
    }
    return out;
}

}  // namespace platform::netif

// Enumerates this computer's network interfaces with getifaddrs: name, IPv4/IPv6 addresses
// and link-layer (MAC) address. Stateless; any thread, also concurrently.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::netif {

struct Ipv4 {
    std::array<std::uint8_t, 4> octets{};
    bool operator==(const Ipv4&) const = default;
};

// The 16 address bytes only; a link-local zone never becomes part of them.
struct Ipv6 {
    std::array<std::uint8_t, 16> octets{};
    bool operator==(const Ipv6&) const = default;
};

using Address = std::variant<Ipv4, Ipv6>;

struct Interface {
    std::string name;
    std::vector<Address> addresses;   // in the order the system lists them
    std::optional<std::string> mac;   // six octets, lower-case hex, colon-separated
};

// One record per interface name, in order of first appearance. Fails only if the system
// refuses to enumerate; the text says why.
std::expected<std::vector<Interface>, std::string> interfaces();

}  // namespace platform::netif

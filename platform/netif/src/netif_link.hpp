// The per-system part of the interface enumerator: reading link-layer entries and repairing
// system quirks in IPv6 entries. Any thread.
#pragma once

#include <ifaddrs.h>

#include <optional>
#include <string>

#include "platform/netif.hpp"

namespace platform::netif::detail {

// The MAC text if this getifaddrs entry is the interface's link-layer entry with a six-byte
// address; nullopt for any other entry.
std::optional<std::string> link_layer_mac(const ifaddrs& entry);

// Whether the entry is a link-layer entry at all (so it carries no IP address).
bool is_link_layer(const ifaddrs& entry);

// The 16 address bytes of an AF_INET6 entry as they should be shown.
Ipv6 ipv6_bytes(const ifaddrs& entry);

// Six bytes as lower-case colon-separated text.
std::string mac_text(const unsigned char* bytes);

}  // namespace platform::netif::detail

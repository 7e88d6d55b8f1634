// Network identity: this computer's MAC and IP addresses, and a neighbour's MAC from the ARP
// table. Synchronous; any thread, also concurrently. mac_from_ip blocks while ping/arp run.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace tarnu {

// MACs of the active interfaces, ascending, no duplicates.
std::expected<std::vector<std::string>, std::string> get_mac_addresses();

// IPv4 and IPv6 addresses of the active interfaces as text, ascending, no duplicates.
std::expected<std::vector<std::string>, std::string> get_if_addresses();

// The MAC under which `ip` (a dotted quad or a host name) is listed in the ARP table.
// With `force_ping` the address is pinged once first, so that the table has an entry.
std::expected<std::string, std::string> mac_from_ip(std::string ip, bool force_ping);

}  // namespace tarnu

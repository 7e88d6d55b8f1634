// The pure steps behind network identity: interface filters, address texts and parsers, the
// ping-output and ARP-table readers, the MAC normaliser. No system calls; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/netif.hpp"
#include "platform/output_text.hpp"

namespace tarnu::netid {

inline constexpr std::string_view FAILED_MACS = "Failed getting mac addresses";
inline constexpr std::string_view FAILED_IF_ADDRESSES = "Failed getting if addresses";
inline constexpr std::string_view PING_EXEC_FAILED = "Ping exec failed";
inline constexpr std::string_view PING_DID_NOT_SUCCEED = "Ping did not succeed";
inline constexpr std::string_view NO_IP_FOUND = "No ip found";
inline constexpr std::string_view INVALID_IP = "Invalid ip";
inline constexpr std::string_view COULD_NOT_PING_TARGET = "Could not ping target";
inline constexpr std::string_view ARP_EXEC_FAILED = "arp exec failed";
inline constexpr std::string_view IP_NOT_IN_ARP_TABLE = "Ip not in arp table";

// Has an IPv4 address outside 127.0.0.0/8 and 169.254.0.0/16.
bool is_active(const platform::netif::Interface& i);

// The listing rules over an enumeration: active interfaces only, filters, byte-wise sort, dedupe.
std::vector<std::string> collect_mac_addresses(std::span<const platform::netif::Interface> interfaces);
std::vector<std::string> collect_if_addresses(std::span<const platform::netif::Interface> interfaces);

std::string ipv4_text(const platform::netif::Ipv4& a);
std::string ipv6_text(const platform::netif::Ipv6& a);  // RFC 5952

// Four decimal numbers 0-255 without leading zeros, single dots, nothing else.
std::optional<platform::netif::Ipv4> parse_ipv4_strict(std::string_view text);

// RFC 1123 host name: dot-separated labels of 1-63 ASCII letters, digits and hyphens, no
// hyphen at either end of a label, 253 characters at most.
bool is_valid_host_name(std::string_view text);

// Child output as UTF-8 (every ill-formed sequence becomes U+FFFD), and its lines.
using platform::process::decode_utf8_lossy;
using platform::process::split_lines;

// Tokens separated by runs of (Unicode) white space; `text` must be valid UTF-8.
std::vector<std::string_view> split_whitespace(std::string_view text);

// The first match of IPV4_REGEX in `line` (valid UTF-8).
std::optional<std::string_view> find_ipv4(std::string_view line);

// The match of the last line that has one.
std::optional<std::string_view> last_ipv4_in_output(std::string_view text);

// Six colon-separated groups of one or two hexadecimal digits.
bool is_hardware_address(std::string_view token);

// The hardware-address token of the first ARP line whose second token, without surrounding
// parentheses, is exactly `address`; lines without a hardware address there are skipped.
std::optional<std::string_view> find_arp_mac(std::string_view table, std::string_view address);

// Pads one-digit groups with a leading 0 and drops trailing colons; case is kept.
std::string normalise_mac(std::string_view raw);

}  // namespace tarnu::netid

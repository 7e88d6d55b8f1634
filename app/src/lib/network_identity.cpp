#include "network_identity.hpp"

#include "network_identity_ping.hpp"
#include "network_identity_steps.hpp"
#include "platform/netif.hpp"
#include "platform/process.hpp"

namespace tarnu {

namespace {

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

std::expected<std::vector<std::string>, std::string> get_mac_addresses() {
    auto interfaces = platform::netif::interfaces();
    if (!interfaces) return fail(netid::FAILED_MACS);
    return netid::collect_mac_addresses(*interfaces);
}

std::expected<std::vector<std::string>, std::string> get_if_addresses() {
    auto interfaces = platform::netif::interfaces();
    if (!interfaces) return fail(netid::FAILED_IF_ADDRESSES);
    return netid::collect_if_addresses(*interfaces);
}

std::expected<std::string, std::string> mac_from_ip(std::string ip, bool force_ping) {
    std::string address;
    if (auto v4 = netid::parse_ipv4_strict(ip)) {
        address = netid::ipv4_text(*v4);
    } else {
        // The name goes to ping as an argument: the syntax check keeps anything that could
        // read as an option (a leading hyphen) or as more than one word from ever reaching it.
        if (!netid::is_valid_host_name(ip)) return fail(netid::INVALID_IP);
        std::vector<std::string> args;
        for (std::string_view option : netid::resolve_ping_options()) args.emplace_back(option);
        args.push_back(std::move(ip));
        auto ping = platform::process::run("ping", args);
        if (!ping) return fail(netid::PING_EXEC_FAILED);
        if (!ping->succeeded()) return fail(netid::PING_DID_NOT_SUCCEED);
        const std::string text = netid::decode_utf8_lossy(ping->output);
        const auto found = netid::last_ipv4_in_output(text);
        if (!found) return fail(netid::NO_IP_FOUND);
        const auto resolved = netid::parse_ipv4_strict(*found);
        if (!resolved) return fail(netid::INVALID_IP);
        address = netid::ipv4_text(*resolved);
    }

    if (force_ping) {
        // Options before the operand: not every ping accepts them after it. The address is our
        // own dotted-quad text, so nothing in this command line comes from the caller.
        const std::vector<std::string> args{"-c", "ping -q -c 1 " + address};
        auto ping = platform::process::run("sh", args);
        if (!ping) return fail(netid::PING_EXEC_FAILED);
        if (!ping->succeeded()) return fail(netid::COULD_NOT_PING_TARGET);
    }

    const std::vector<std::string> arp_args{"-n", "-a"};
    auto arp = platform::process::run("arp", arp_args);
    if (!arp) return fail(netid::ARP_EXEC_FAILED);
    // The exit status is ignored: arp may complain about one entry yet list the rest.
    const std::string table = netid::decode_utf8_lossy(arp->output);
    const auto raw = netid::find_arp_mac(table, address);
    if (!raw) return fail(netid::IP_NOT_IN_ARP_TABLE);
    return netid::normalise_mac(*raw);
}

}  // namespace tarnu

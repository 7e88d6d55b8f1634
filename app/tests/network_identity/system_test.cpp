// get_if_addresses and get_mac_addresses on this machine, checked against `ip -j addr`.
// Reads interface state only; sends nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "network_identity.hpp"
#include "platform/process.hpp"

namespace {

// One record per name that the enumerator would report. active is set once any IPv4 address
// outside loopback and link-local is seen.
struct Record {
    bool active = false;
    std::vector<std::string> addresses;
    std::optional<std::string> mac;
};

bool active_ipv4(const std::string& text) {
    return !text.starts_with("127.") && !text.starts_with("169.254.");
}

void sort_unique(std::vector<std::string>& v) {
    // Sorting comes first because std::unique only removes adjacent duplicates.
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

TEST(NetidSystem, ListingsAgreeWithIpAddr) {
    const std::vector<std::string> args{"-j", "addr"};
    auto ip = platform::process::run("ip", args);
    ASSERT_TRUE(ip && ip->succeeded()) << "ip -j addr is needed for this test";
    const auto report = nlohmann::json::parse(ip->output);

    // Records as the system's enumerator forms them: an IPv4 alias (label eth0:1) is its own.
    std::map<std::string, Record> records;
    // Only six lowercase two-digit hex groups count as a MAC; any other link address leaves mac
    // empty.
    const std::regex six_octets("([0-9a-f]{2}:){5}[0-9a-f]{2}");
    for (const auto& link : report) {
        const std::string name = link.at("ifname").get<std::string>();
        const std::string address = link.value("address", "");
        if (std::regex_match(address, six_octets)) records[name].mac = address;
        for (const auto& a : link.value("addr_info", nlohmann::json::array())) {
            const std::string family = a.at("family").get<std::string>();
            const std::string local = a.at("local").get<std::string>();
            if (family == "inet") {
                // IPv4 addresses go under their label, which defaults to the link name, so an
                // alias such as eth0:1 is its own record. IPv6 addresses stay with the link name.
                Record& r = records[a.value("label", name)];
                r.addresses.push_back(local);
                if (active_ipv4(local)) r.active = true;
            } else if (family == "inet6") {
                records[name].addresses.push_back(local);
            }
        }
    }
    std::vector<std::string> want_ips, want_macs;
    for (const auto& [name, r] : records) {
        if (!r.active) continue;
        want_ips.insert(want_ips.end(), r.addresses.begin(), r.addresses.end());
        // The same exclusions as the listing itself: a 00:00:00 prefix or the all-ff broadcast is
        // left out.
        if (r.mac && !r.mac->starts_with("00:00:00:") && *r.mac != "ff:ff:ff:ff:ff:ff") want_macs.push_back(*r.mac);
    }
    sort_unique(want_ips);
    sort_unique(want_macs);

    auto ips = tarnu::get_if_addresses();
    auto macs = tarnu::get_mac_addresses();
    ASSERT_TRUE(ips) << ips.error();
    ASSERT_TRUE(macs) << macs.error();
    EXPECT_EQ(*ips, want_ips);
    EXPECT_EQ(*macs, want_macs);
    std::string shown;
    for (const auto& s : *ips) shown += s + " ";
    for (const auto& s : *macs) shown += s + " ";
    // Stores the listed values in the test report for inspection, even when the comparison passes.
    RecordProperty("listed", shown);
}

}  // namespace

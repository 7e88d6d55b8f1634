// Checks the enumerator against what `ip -j addr` reports for the same machine.
#include "platform/netif.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "platform/process.hpp"

namespace ni = platform::netif;

namespace {

// Holds one interface's state from either source, so the expected and actual maps compare field by
// field.
struct Seen {
    std::vector<std::string> addresses;  // each address's bytes as a string, sorted
    std::optional<std::string> mac;
};

// Each address alternative exposes octets, giving 4 or 16 raw bytes that compare directly with the
// output of bytes_of_text.
std::string bytes_of(const ni::Address& a) {
    return std::visit([](const auto& v) { return std::string(v.octets.begin(), v.octets.end()); }, a);
}

// Any family other than "inet6" is parsed as IPv4, and 4 or 16 bytes are kept to match the form of
// bytes_of.
std::string bytes_of_text(const std::string& family, const std::string& text) {
    unsigned char buf[16];
    const bool v6 = family == "inet6";
    EXPECT_EQ(::inet_pton(v6 ? AF_INET6 : AF_INET, text.c_str(), buf), 1) << text;
    return std::string(reinterpret_cast<char*>(buf), v6 ? 16 : 4);
}

TEST(NetifEnumerate, MatchesIpAddr) {
    const std::vector<std::string> args{"-j", "addr"};
    auto ip = platform::process::run("ip", args);
    ASSERT_TRUE(ip && ip->succeeded()) << "ip -j addr is needed for this test";
    const auto report = nlohmann::json::parse(ip->output);

    // Only a lowercase six-octet address counts as a MAC. Other lengths or a missing address leave
    // mac empty.
    const std::regex six_octets("([0-9a-f]{2}:){5}[0-9a-f]{2}");
    std::map<std::string, Seen> expected;
    for (const auto& link : report) {
        // operator[] creates an entry even for a link without addresses, so every link ip lists
        // must also be enumerated.
        Seen& s = expected[link.at("ifname").get<std::string>()];
        const std::string address = link.value("address", "");
        if (std::regex_match(address, six_octets)) s.mac = address;
        for (const auto& a : link.value("addr_info", nlohmann::json::array())) {
            const std::string family = a.at("family").get<std::string>();
            if (family != "inet" && family != "inet6") continue;
            // An IPv4 alias is listed by getifaddrs under its label (eth0:1).
            const std::string owner = family == "inet" ? a.value("label", link.at("ifname").get<std::string>())
                                                       : link.at("ifname").get<std::string>();
            // An alias label is a name never seen as an ifname, so it gets an entry of its own.
            expected[owner].addresses.push_back(bytes_of_text(family, a.at("local").get<std::string>()));
        }
    }

    auto got = ni::interfaces();
    ASSERT_TRUE(got) << got.error();
    std::map<std::string, Seen> actual;
    for (const auto& i : *got) {
        // The map would silently merge a name listed twice, so the duplicate is caught here.
        ASSERT_FALSE(actual.contains(i.name)) << "listed twice: " << i.name;
        Seen& s = actual[i.name];
        s.mac = i.mac;
        for (const auto& a : i.addresses) s.addresses.push_back(bytes_of(a));
    }
    // Sorting both sides makes the comparison independent of listing order.
    for (auto* m : {&expected, &actual})
        for (auto& [name, s] : *m) std::sort(s.addresses.begin(), s.addresses.end());

    // Equal sizes together with the contains check below mean both sides list exactly the same
    // names.
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& [name, want] : expected) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(actual.contains(name));
        EXPECT_EQ(actual[name].mac, want.mac);
        EXPECT_EQ(actual[name].addresses, want.addresses);
    }
}

}  // namespace

// mac_from_ip with the real ping, sh and arp, inside a private network namespace: a veth pair
// with a static and an incomplete neighbour entry gives arp something to list. Nothing leaves
// the namespace.
#include <gtest/gtest.h>

#include "network_identity.hpp"
#include "platform/netif.hpp"
#include "platform/process.hpp"

namespace {

class RealTools : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Changes interfaces: refuse to touch anything but a namespace of our own.
        auto ifs = platform::netif::interfaces();
        ASSERT_TRUE(ifs) << ifs.error();
        for (const auto& i : *ifs)
            if (i.name != "lo") s_skip = "not in a private network namespace (found " + i.name + ")";
        if (!s_skip.empty()) return;
        const std::vector<std::vector<std::string>> setup{
            {"link", "add", "tv0", "type", "veth", "peer", "name", "tv1"},
            {"addr", "add", "10.99.0.1/24", "dev", "tv0"},
            {"addr", "add", "10.99.0.2/24", "dev", "tv1"},
            {"link", "set", "tv0", "up"},
            {"link", "set", "tv1", "up"},
            {"neigh", "replace", "10.99.0.2", "lladdr", "02:00:00:00:0:42", "dev", "tv0", "nud", "permanent"},
            {"neigh", "replace", "10.99.0.3", "dev", "tv0", "nud", "incomplete"},
        };
        for (const auto& args : setup) {
            auto r = platform::process::run("ip", args);
            ASSERT_TRUE(r && r->succeeded()) << "ip " << args[0] << " " << args[1] << " failed";
        }
    }
    void SetUp() override {
        if (!s_skip.empty()) GTEST_SKIP() << s_skip;
    }
    static inline std::string s_skip;
};

std::string answer(const std::expected<std::string, std::string>& r) { return r ? *r : "failure: " + r.error(); }

TEST_F(RealTools, ArpListsTheStaticEntry) {
    EXPECT_EQ(answer(tarnu::mac_from_ip("10.99.0.2", false)), "02:00:00:00:00:42");
    // Reachable (the address is local to tv1), so the shell's ping succeeds before arp runs.
    EXPECT_EQ(answer(tarnu::mac_from_ip("10.99.0.2", true)), "02:00:00:00:00:42");
}

TEST_F(RealTools, IncompleteEntryIsNotAMac) {
    EXPECT_EQ(answer(tarnu::mac_from_ip("10.99.0.3", false)), "failure: Ip not in arp table");
}

TEST_F(RealTools, RealPingResolvesAHostName) {
    // localhost resolves through ping with this system's options, the forced ping through sh
    // succeeds, and loopback simply has no ARP entry: any other answer means a ping failed.
    EXPECT_EQ(answer(tarnu::mac_from_ip("localhost", true)), "failure: Ip not in arp table");
    EXPECT_EQ(answer(tarnu::mac_from_ip("no-such-host.invalid", false)), "failure: Ping did not succeed");
}

}  // namespace

// mac_from_ip against stand-in `ping` and `arp` scripts. PATH holds nothing but a private
// directory with the fakes and links to the real /bin/sh and cat, so no real ping can run.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "network_identity.hpp"

namespace fs = std::filesystem;

namespace {

// Set once by FakeToolsEnvironment::SetUp and read by every test and helper.
fs::path g_root;  // <tmp>/bin on PATH, <tmp>/state for the fakes' files

// A missing file reads as an empty string, so calls() is empty when no fake has started yet.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream truncates the file, writes, and closes at the end of the statement.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Set up once, on the main thread, before any test runs: PATH and TARNU_FAKE_DIR never change later.
class FakeToolsEnvironment : public testing::Environment {
public:
    // The directory name includes the process id, so separate test processes do not share fakes.
    // TARNU_NETID_FIXTURES must be set; the fakes come from the fake-bin directory beside it.
    // owner_all makes them executable. PATH is replaced, not extended.
    void SetUp() override {
        g_root = fs::temp_directory_path() / ("netid-fake-" + std::to_string(::getpid()));
        fs::create_directories(g_root / "bin");
        fs::create_directories(g_root / "state");
        const fs::path fixtures = std::getenv("TARNU_NETID_FIXTURES");
        for (const char* tool : {"ping", "arp"}) {
            fs::copy_file(fixtures.parent_path() / "fake-bin" / tool, g_root / "bin" / tool);
            fs::permissions(g_root / "bin" / tool, fs::perms::owner_all);
        }
        fs::create_symlink("/bin/sh", g_root / "bin" / "sh");
        fs::create_symlink("/bin/cat", g_root / "bin" / "cat");
        ::setenv("PATH", (g_root / "bin").c_str(), 1);
        ::setenv("TARNU_FAKE_DIR", (g_root / "state").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(g_root); }
};

// Registering the environment during static initialisation makes gtest run its SetUp before the
// first test.
const auto* const g_env = testing::AddGlobalTestEnvironment(new FakeToolsEnvironment);

std::string fixture(const std::string& name) {
    return read_file(fs::path(std::getenv("TARNU_NETID_FIXTURES")) / name);
}

class MacFromIp : public testing::Test {
protected:
    // Clears every state file, including the calls log and any ping output. It also restores ping,
    // arp and sh if an earlier test removed them. Each test then starts with the Linux arp table
    // and exit status 0.
    void SetUp() override {
        for (const auto& e : fs::directory_iterator(g_root / "state")) fs::remove(e.path());
        for (const char* tool : {"ping", "arp"}) {
            if (!fs::exists(g_root / "bin" / tool)) {
                fs::copy_file(fs::path(std::getenv("TARNU_NETID_FIXTURES")).parent_path() / "fake-bin" / tool,
                              g_root / "bin" / tool);
                fs::permissions(g_root / "bin" / tool, fs::perms::owner_all);
            }
        }
        if (!fs::is_symlink(g_root / "bin" / "sh")) fs::create_symlink("/bin/sh", g_root / "bin" / "sh");
        arp(fixture("arp-linux.txt"));
    }

    // The fake replays this output and exits with this status.
    static void ping(const std::string& out, int status = 0) {
        write_file(g_root / "state" / "ping.out", out);
        write_file(g_root / "state" / "ping.status", std::to_string(status));
    }
    static void arp(const std::string& out, int status = 0) {
        write_file(g_root / "state" / "arp.out", out);
        write_file(g_root / "state" / "arp.status", std::to_string(status));
    }
    static void remove_tool(const char* name) { fs::remove(g_root / "bin" / name); }

    // One line per started fake: "ping parent=<comm> [arg]..." or "arp [arg]...".
    static std::vector<std::string> calls() {
        std::vector<std::string> out;
        std::istringstream in(read_file(g_root / "state" / "calls"));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // The parent=sh prefix marks a ping that the shell started rather than one started directly.
    static bool via_shell(const std::string& call) { return call.starts_with("ping parent=sh "); }
};

using Calls = std::vector<std::string>;

// First in this file, so that the threads also race to compile the shared regular expression.
TEST_F(MacFromIp, ConcurrentCallersEachGetTheirAnswer) {
    ping(fixture("ping-linux.txt"));
    constexpr int threads = 8;
    std::vector<std::string> results(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t, &results] {
            // Half resolve a name (ping, regex, arp), half look up an address (arp only).
            auto r = tarnu::mac_from_ip(t % 2 == 0 ? "printer.local" : "192.168.1.2", false);
            // Each thread writes only its own slot, so results needs no lock.
            results[static_cast<size_t>(t)] = r ? *r : r.error();
        });
    }
    for (auto& th : pool) th.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(results[static_cast<size_t>(t)], t % 2 == 0 ? "a4:83:e7:01:02:03" : "00:1b:2c:3d:4e:5f");
    // Four names each start ping and arp, and four addresses start arp alone: 8 + 4 = 12, which is
    // threads + threads / 2.
    EXPECT_EQ(calls().size(), static_cast<size_t>(threads + threads / 2));
}

TEST_F(MacFromIp, Ipv4AddressRunsOnlyArp) {
    // A plain dotted quad skips ping entirely and goes straight to one arp -n -a.
    auto mac = tarnu::mac_from_ip("192.168.1.20", false);
    ASSERT_TRUE(mac) << mac.error();
    EXPECT_EQ(*mac, "a4:83:e7:01:02:03");
    EXPECT_EQ(calls(), (Calls{"arp [-n] [-a]"}));
}

TEST_F(MacFromIp, HostNameIsResolvedByOnePingUsingItsLastAddress) {
    ping(fixture("ping-linux.txt"));
    auto mac = tarnu::mac_from_ip("printer.local", false);
    ASSERT_TRUE(mac) << mac.error();
    EXPECT_EQ(*mac, "a4:83:e7:01:02:03");  // 192.168.1.20, not the 10.0.0.9 of the first line
    const auto c = calls();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_FALSE(via_shell(c[0])) << c[0];
    // The name is resolved with a direct ping of one IPv4 echo, using numeric output.
    EXPECT_TRUE(c[0].ends_with(" [-4] [-n] [-c] [1] [printer.local]")) << c[0];
    EXPECT_EQ(c[1], "arp [-n] [-a]");
}

TEST_F(MacFromIp, LeadingZeroQuadIsResolvedLikeAName) {
    ping("PING 192.168.001.2 (192.168.1.2) 56(84) bytes of data.\n"
         "64 bytes from 192.168.1.2: icmp_seq=1 ttl=64 time=0.3 ms\n");
    auto mac = tarnu::mac_from_ip("192.168.001.2", false);
    ASSERT_TRUE(mac) << mac.error();
    EXPECT_EQ(*mac, "00:1b:2c:3d:4e:5f");
    const auto c = calls();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_TRUE(c[0].ends_with(" [-4] [-n] [-c] [1] [192.168.001.2]")) << c[0];
}

TEST_F(MacFromIp, ForcedPingGoesThroughTheShellWithOptionsFirst) {
    // Forcing a ping sends even a plain address through the shell, with -q -c 1 before the target.
    auto mac = tarnu::mac_from_ip("192.168.1.1", true);
    ASSERT_TRUE(mac) << mac.error();
    EXPECT_EQ(*mac, "3c:22:fb:0a:41:7e");
    EXPECT_EQ(calls(), (Calls{"ping parent=sh [-q] [-c] [1] [192.168.1.1]", "arp [-n] [-a]"}));

    // A resolved name is pinged a second time, by address, before arp runs.
    fs::remove(g_root / "state" / "calls");
    // The calls log was just deleted, so the counts below cover only this lookup.
    ping(fixture("ping-linux.txt"));
    mac = tarnu::mac_from_ip("printer.local", true);
    ASSERT_TRUE(mac) << mac.error();
    const auto c = calls();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_FALSE(via_shell(c[0]));
    EXPECT_EQ(c[1], "ping parent=sh [-q] [-c] [1] [192.168.1.20]");
    EXPECT_EQ(c[2], "arp [-n] [-a]");
}

TEST_F(MacFromIp, ArpTableReading) {
    struct Case {
        const char* name;
        std::string table;
        int status;
        const char* ip;
        std::string want;  // MAC, or the failure text
    };
    // Incomplete entries count as absent. macOS letter case is kept. A nonzero arp status is still
    // parsed. Short octets are zero-padded, so 2:0:0:0:0:9 becomes 02:00:00:00:00:09. Bytes around
    // the entry are ignored.
    const Case cases[] = {
        {"linux incomplete", fixture("arp-linux.txt"), 0, "192.168.1.30", "Ip not in arp table"},
        {"macos incomplete", fixture("arp-macos.txt"), 0, "192.168.1.30", "Ip not in arp table"},
        {"macos case kept", fixture("arp-macos.txt"), 0, "192.168.1.20", "A4:83:E7:01:02:03"},
        {"arp failed but listed", "? (192.168.1.9) at 2:0:0:0:0:9 [ether] on eth0\n", 1, "192.168.1.9",
         "02:00:00:00:00:09"},
        {"no line names it", fixture("arp-linux.txt"), 0, "192.168.1.21", "Ip not in arp table"},
        {"empty table", "", 1, "192.168.1.20", "Ip not in arp table"},
        {"invalid utf-8 around", "\xff\xfe? (192.168.1.9) at 2:0:0:0:0:9 \xc3\n", 0, "192.168.1.9",
         "02:00:00:00:00:09"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        arp(k.table, k.status);
        auto r = tarnu::mac_from_ip(k.ip, false);
        EXPECT_EQ(r ? *r : r.error(), k.want);
    }
}

TEST_F(MacFromIp, InvalidNamesStartNothing) {
    // A leading dash, whitespace, a semicolon, an empty string, or option text with spaces are all
    // rejected before any process starts, even with a forced ping.
    for (const char* ip : {"-host", "a b", "", "host;reboot", "1.2.3.4 ", "-c 1 1.2.3.4"}) {
        SCOPED_TRACE(ip);
        auto r = tarnu::mac_from_ip(ip, true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Invalid ip");
    }
    EXPECT_TRUE(calls().empty());
}

TEST_F(MacFromIp, PingFailures) {
    struct Case {
        const char* name;
        std::string output;
        int status;
        std::string want;
    };
    // A nonzero status fails even when the output has replies. A found address is rejected if an
    // octet exceeds 255, has a leading zero, or falls under the "unicode digits" case.
    const Case cases[] = {
        {"unsuccessful", "ping: printer.local: Name or service not known\n", 2, "Ping did not succeed"},
        {"status 1 despite replies", fixture("ping-linux.txt"), 1, "Ping did not succeed"},
        {"no dotted quad", "PING printer.local: 56 data bytes\n", 0, "No ip found"},
        {"octet above 255", "PING printer.local (300.1.1.1) 56(84) bytes\n", 0, "Invalid ip"},
        {"unicode digits", "from \xd9\xa1\xd9\xa2.1.1.1: ok\n", 0, "Invalid ip"},
        {"leading zero", "from 10.01.1.1: ok\n", 0, "Invalid ip"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ping(k.output, k.status);
        auto r = tarnu::mac_from_ip("printer.local", false);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), k.want);
    }
    // After any ping failure no arp ran.
    for (const auto& c : calls()) EXPECT_TRUE(c.starts_with("ping ")) << "arp ran after a failure: " << c;
}

TEST_F(MacFromIp, ForcedPingFailure) {
    ping("", 1);
    // A forced ping exiting with 1 stops the lookup after that single call.
    auto r = tarnu::mac_from_ip("192.168.1.20", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Could not ping target");
    EXPECT_EQ(calls().size(), 1u);
}

TEST_F(MacFromIp, ToolsThatCannotStart) {
    // With the binary removed, a direct start fails, and the calls log stays empty because no fake
    // ran. sh stays removed until the next SetUp restores it.
    remove_tool("ping");
    auto r = tarnu::mac_from_ip("printer.local", false);
    EXPECT_EQ(r ? *r : r.error(), "Ping exec failed");
    // Through the shell a missing ping is a failed run (status 127), not a failed start...
    r = tarnu::mac_from_ip("192.168.1.20", true);
    EXPECT_EQ(r ? *r : r.error(), "Could not ping target");
    // ...while a shell that cannot start is.
    remove_tool("sh");
    r = tarnu::mac_from_ip("192.168.1.20", true);
    EXPECT_EQ(r ? *r : r.error(), "Ping exec failed");
    remove_tool("arp");
    r = tarnu::mac_from_ip("192.168.1.20", false);
    EXPECT_EQ(r ? *r : r.error(), "arp exec failed");
    EXPECT_TRUE(calls().empty());
}

// With no descriptor left, the enumerator's netlink socket cannot be opened.
TEST(NetidListingFailure, EnumerationFailureTexts) {
    // dup returns the lowest free descriptor number, which requires descriptor 0 to be open.
    // Setting the soft limit to that number after closing the copy leaves no descriptor that can
    // be allocated.
    int lowest_free = ::dup(0);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    auto macs = tarnu::get_mac_addresses();
    auto ips = tarnu::get_if_addresses();
    // The limit is restored before the checks, so gtest's reporting and later tests have
    // descriptors again.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_EQ(macs ? std::string("succeeded") : macs.error(), "Failed getting mac addresses");
    EXPECT_EQ(ips ? std::string("succeeded") : ips.error(), "Failed getting if addresses");
}

}  // namespace

// The pure steps of network identity, fed with data: no system involved.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "network_identity_steps.hpp"

namespace ni = platform::netif;
namespace nid = tarnu::netid;

namespace {

ni::Ipv4 v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return ni::Ipv4{{a, b, c, d}}; }

// Packs each 16-bit group big-endian, high byte first, so 0xfe80 becomes octets 0xfe then 0x80;
// every call in this file passes eight groups, filling all sixteen octets.
ni::Ipv6 v6(std::initializer_list<unsigned> groups) {
    ni::Ipv6 out;
    size_t k = 0;
    for (unsigned g : groups) {
        out.octets[k++] = static_cast<std::uint8_t>(g >> 8);
        out.octets[k++] = static_cast<std::uint8_t>(g & 0xff);
    }
    return out;
}

// Reads the whole named file from the directory in TARNU_NETID_FIXTURES, or from the working
// directory when that is unset. Binary mode keeps the CR bytes that ping-crlf.txt depends on. A
// missing file records a non-fatal failure naming it and yields empty text, so the calling test
// still runs its later checks.
std::string fixture(const std::string& name) {
    const char* dir = std::getenv("TARNU_NETID_FIXTURES");
    std::ifstream in(std::string(dir ? dir : ".") + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(NetidListing, ActiveInterfacesFiltersSortAndDedupe) {
    const ni::Ipv6 link_local = v6({0xfe80, 0, 0, 0, 0x1, 0x2, 0x3, 0x4});
    const std::vector<ni::Interface> interfaces{
        {"lo", {v4(127, 0, 0, 1), v6({0, 0, 0, 0, 0, 0, 0, 1})}, "00:00:00:00:00:00"},
        {"apipa", {v4(169, 254, 3, 4), link_local}, "3c:22:fb:00:00:01"},        // link-local IPv4 only
        {"v6only", {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 7})}, "3c:22:fb:00:00:02"},  // IPv6 never activates
        {"loop2", {v4(127, 1, 2, 3)}, "3c:22:fb:00:00:03"},
        {"eth0", {v4(10, 0, 0, 9), link_local}, "3c:22:fb:0a:41:7e"},
        {"eth1", {v4(10, 0, 0, 10), link_local, v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1})}, "3c:22:fb:0a:41:7e"},
        {"zero-oui", {v4(192, 168, 1, 5)}, "00:00:00:12:34:56"},
        {"bcast", {v4(192, 168, 1, 6)}, "ff:ff:ff:ff:ff:ff"},
        {"almost-bcast", {v4(192, 168, 1, 7)}, "ff:ff:ff:00:00:01"},
        {"nomac", {v4(172, 16, 0, 1)}, std::nullopt},
        {"odd-mac", {v4(172, 16, 0, 2)}, "zz:00"},  // not hex octets: left out, listing goes on
        {"alias:1", {v4(169, 254, 0, 1), v4(8, 8, 4, 4)}, "02:00:00:00:00:0a"},
    };
    // The expected MACs are in text order and deduplicated. The shared 3c:22:fb:0a:41:7e appears
    // once, and zero-oui and bcast are absent.
    EXPECT_EQ(nid::collect_mac_addresses(interfaces),
              (std::vector<std::string>{"02:00:00:00:00:0a", "3c:22:fb:0a:41:7e", "ff:ff:ff:00:00:01"}));
    // Sorted as text: 10.0.0.10 before 10.0.0.9, dotted quads before "fe80::"; fe80 listed once.
    EXPECT_EQ(nid::collect_if_addresses(interfaces),
              (std::vector<std::string>{"10.0.0.10", "10.0.0.9", "169.254.0.1", "172.16.0.1", "172.16.0.2",
                                        "192.168.1.5", "192.168.1.6", "192.168.1.7", "2001:db8::1", "8.8.4.4",
                                        "fe80::1:2:3:4"}));
    // These are the four interfaces with no qualifying IPv4 address. Even their fe80:: and
    // 2001:db8::7 addresses stay out, so both listings are empty.
    EXPECT_TRUE(nid::collect_mac_addresses(std::span(interfaces).first(4)).empty());
    EXPECT_TRUE(nid::collect_if_addresses(std::span(interfaces).first(4)).empty());
}

// The expected text uses lowercase hex with no leading zeros. The longest run of two or more zero
// groups becomes "::", and the first run wins a tie. Only the ::ffff: prefix switches the last 32
// bits to a dotted quad; the IPv4-compatible form stays hex.
TEST(NetidListing, Ipv6TextIsRfc5952) {
    const std::pair<ni::Ipv6, const char*> cases[] = {
        {v6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
        {v6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
        {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0x2, 0x1}), "2001:db8::2:1"},
        {v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},      // one zero group stays
        {v6({0x2001, 0, 0, 1, 0, 0, 0, 1}), "2001:0:0:1::1"},                 // longest run wins
        {v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},         // first of equal runs
        {v6({0xFE80, 0, 0, 0, 0xABCD, 0x0Ef, 0x10, 0x0}), "fe80::abcd:ef:10:0"},
        {v6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}), "::ffff:192.0.2.1"},  // IPv4-mapped
        {v6({0, 0, 0, 0, 0, 0, 0x0102, 0x0304}), "::102:304"},              // IPv4-compatible: plain hex
        {v6({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
        {v6({0, 0, 1, 0, 0, 0, 0, 0}), "0:0:1::"},
    };
    for (const auto& [addr, want] : cases) EXPECT_EQ(nid::ipv6_text(addr), want);
    // Octets print as plain decimal without padding: 0 stays "0" and 255 stays "255".
    EXPECT_EQ(nid::ipv4_text(v4(0, 10, 100, 255)), "0.10.100.255");
}

// The expected rule is four fields of ASCII decimal digits and nothing around them. Each field has
// no leading zero and a value of at most 255. That is why the Arabic-Indic digit, the trailing
// newline and "0x1" are all refused.
TEST(NetidSyntax, StrictDottedQuad) {
    const std::pair<const char*, bool> cases[] = {
        {"192.168.1.20", true}, {"0.0.0.0", true},      {"255.255.255.255", true},
        {"192.168.001.20", false}, {"01.2.3.4", false}, {"256.1.1.1", false},
        {"1.2.3", false},       {"1.2.3.4.5", false},   {"1..2.3", false},
        {"1.2.3.4 ", false},    {" 1.2.3.4", false},    {"+1.2.3.4", false},
        {"1.2.3.", false},      {"", false},            {"\xd9\xa1.2.3.4", false},  // Arabic-Indic one
        {"1.2.3.4\n", false},   {"0x1.2.3.4", false},
    };
    for (const auto& [text, ok] : cases) {
        // Labels each failure with the input text, since the loop alone would not say which case
        // broke.
        SCOPED_TRACE(text);
        EXPECT_EQ(nid::parse_ipv4_strict(text).has_value(), ok);
    }
    // A successful parse keeps the octets in written order.
    auto p = nid::parse_ipv4_strict("10.0.200.7");
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, v4(10, 0, 200, 7));
}

TEST(NetidSyntax, HostNames) {
    const std::string label63(63, 'a');
    // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253, the longest length accepted; one more 'b' makes 254,
    // which is refused.
    const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');  // 253
    const std::pair<std::string, bool> cases[] = {
        {"printer", true},
        {"printer.local", true},
        {"a-b.c0.9", true},
        {"192.168.001.20", true},
        {"xn--bcher-kva.example", true},
        {label63, true},
        {label63 + "a", false},
        {longest, true},
        {longest + "b", false},
        {"-host", false},
        {"host-", false},
        {"a b", false},
        {"a..b", false},
        {".a", false},
        {"a.", false},
        {"", false},
        {"a_b", false},
        {"b\xc3\xbc" "cher", false},
        {"a;rm", false},
        {"a\nb", false},
    };
    for (const auto& [text, ok] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(nid::is_valid_host_name(text), ok);
    }
}

// The expected pattern is four dot-joined runs of one to three digits between Unicode-aware word
// boundaries. "1234.1.1.1" fails because its first run has four digits. The dotted values are not
// range-checked.
TEST(NetidPing, Ipv4RegexIsUnicodeAware) {
    // {line, first match or "" for none}
    const std::pair<const char*, const char*> cases[] = {
        {"64 bytes from 192.168.1.20: icmp_seq=1", "192.168.1.20"},
        {"PING h (10.0.0.9) 56(84) bytes; 10.0.0.1", "10.0.0.9"},
        {"x1.2.3.4", ""},                                   // no boundary after a letter
        {"\xc3\xa9" "1.2.3.4", ""},                         // é is a word character (UCP)
        {"\xd9\xa1\xd9\xa2.1.1.1 up", "\xd9\xa1\xd9\xa2.1.1.1"},  // Arabic-Indic digits are digits
        {"1234.1.1.1", ""},
        {"999.999.999.999", "999.999.999.999"},            // syntax only: the range is checked later
        {"1.2.3.4.5", "1.2.3.4"},                          // a dot is no word character
        {"rtt min/avg/max/mdev = 0.412/0.412/0.412/0.000 ms", ""},
        {"(1.2.3.4)", "1.2.3.4"},
    };
    for (const auto& [line, want] : cases) {
        SCOPED_TRACE(line);
        const auto m = nid::find_ipv4(line);
        // An empty string stands for no match, so no case may expect a real empty match.
        EXPECT_EQ(m ? std::string(*m) : std::string(), want);
    }
}

TEST(NetidPing, LastLineWithAMatchWins) {
    const std::string unix_text = fixture("ping-linux.txt");
    const std::string crlf_text = fixture("ping-crlf.txt");
    for (const std::string* text : {&unix_text, &crlf_text}) {
        auto m = nid::last_ipv4_in_output(*text);
        ASSERT_TRUE(m);
        EXPECT_EQ(*m, "192.168.1.20");
    }
    EXPECT_EQ(nid::last_ipv4_in_output("a 1.1.1.1\nb 2.2.2.2 3.3.3.3\nnone"), "2.2.2.2");
    EXPECT_FALSE(nid::last_ipv4_in_output("ping: unknown host\n"));
    EXPECT_FALSE(nid::last_ipv4_in_output(""));
}

// Lines split on LF, and a CR just before the LF is dropped. A final LF adds no empty line, a lone
// CR stays inside its line, and empty input gives no lines at all.
TEST(NetidText, LinesAndLossyUtf8) {
    using L = std::vector<std::string_view>;
    EXPECT_EQ(nid::split_lines("a\r\nb\n\nc"), (L{"a", "b", "", "c"}));
    EXPECT_EQ(nid::split_lines("a\n"), (L{"a"}));
    EXPECT_EQ(nid::split_lines("a\rb\r"), (L{"a\rb\r"}));  // a lone CR is no line break
    EXPECT_EQ(nid::split_lines(""), (L{}));

    // U+FFFD, the replacement character, in UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    // The expected replacement rules are these. A stray byte becomes one U+FFFD. A sequence cut
    // short becomes one U+FFFD for the whole fragment. An overlong form or a surrogate gets one
    // U+FFFD per byte. Valid four-byte sequences pass through unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"a\xff" "b", "a" + fffd + "b"},
        {"\xe2\x82", fffd},                       // truncated sequence: one replacement
        {"\xe2\x82" "x", fffd + "x"},
        {"\xc0\xaf", fffd + fffd},                // overlong: each byte
        {"\xed\xa0\x80", fffd + fffd + fffd},     // surrogate
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(nid::decode_utf8_lossy(in), want);
    // Invalid bytes next to an address leave it findable.
    EXPECT_EQ(nid::find_ipv4(nid::decode_utf8_lossy("\xff" "192.168.1.20\xfe")).value_or(""), "192.168.1.20");
}

// The expected matching works as follows. Tokens split on whitespace, including Unicode spaces
// such as the em space. A line needs at least four tokens. Its second token, with any parentheses
// stripped, must equal the address exactly. Its fourth token is returned raw, not normalised, only
// if it is a hardware address; otherwise the scan moves on to later lines.
TEST(NetidArp, MatchesSecondTokenAndTakesHardwareAddress) {
    const std::string linux_table = fixture("arp-linux.txt");
    const std::string macos_table = fixture("arp-macos.txt");
    struct Case {
        const std::string* table;
        const char* address;
        const char* raw;  // "" for no match
    };
    const std::string inline_table =
        "? (192.168.1.20) at aa:bb:cc:dd:ee:01 [ether] on eth0\n"
        "host 192.168.1.2\n"                                  // fewer than four tokens
        "? ((192.168.1.3)) at 0:1:2:3:4:5\n"
        "?\t192.168.1.4\t\tat  \xe2\x80\x83 b:b:b:b:b:b x\r\n"  // tabs, an em space, CRLF
        "? (192.168.1.5) at a:b: on eth0\n"
        "? (10.1.1.1) at <incomplete> on eth0\n"
        "? (10.1.1.1) at 02:00:00:00:00:11 [ether] on eth1\n";
    const Case cases[] = {
        {&linux_table, "192.168.1.20", "a4:83:e7:1:2:3"},
        {&linux_table, "192.168.1.2", "0:1b:2c:3d:4e:5f"},  // not the .20 line
        {&linux_table, "192.168.1.30", ""},                 // <incomplete>
        {&linux_table, "192.168.1.200", ""},
        {&macos_table, "192.168.1.20", "A4:83:E7:1:2:3"},
        {&macos_table, "192.168.1.30", ""},                 // (incomplete)
        {&macos_table, "224.0.0.251", "1:0:5e:0:0:fb"},
        {&inline_table, "192.168.1.2", ""},
        {&inline_table, "192.168.1.3", "0:1:2:3:4:5"},
        {&inline_table, "192.168.1.4", "b:b:b:b:b:b"},
        {&inline_table, "192.168.1.5", ""},                  // not six groups
        {&inline_table, "10.1.1.1", "02:00:00:00:00:11"},    // incomplete line skipped, next one wins
        {&inline_table, "192.168.1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const auto m = nid::find_arp_mac(*c.table, c.address);
        EXPECT_EQ(m ? std::string(*m) : std::string(), c.raw);
    }
}

// A hardware address is expected to be exactly six colon-separated groups of one or two hex
// digits, in either case. normalise_mac pads single-digit groups to two digits and keeps their
// case. It drops empty groups, so "a:b:" becomes "0a:0b" and "ab::" becomes "ab".
TEST(NetidArp, HardwareAddressAndNormaliser) {
    const std::pair<const char*, bool> hw[] = {
        {"a4:83:e7:01:02:03", true}, {"0:1:2:3:4:5", true},     {"A:B:C:D:E:F", true},
        {"<incomplete>", false},     {"(incomplete)", false},   {"a4:83:e7:01:02", false},
        {"a4:83:e7:01:02:03:04", false}, {"a4:83:e7:001:02:03", false}, {"a4:83:e7::02:03", false},
        {"g4:83:e7:01:02:03", false}, {"", false},
    };
    for (const auto& [token, ok] : hw) {
        SCOPED_TRACE(token);
        EXPECT_EQ(nid::is_hardware_address(token), ok);
    }
    const std::pair<const char*, const char*> norm[] = {
        {"a4:83:e7:1:2:3", "a4:83:e7:01:02:03"},
        {"0:1b:2c:3d:4e:5f", "00:1b:2c:3d:4e:5f"},
        {"a:b:", "0a:0b"},
        {"A:Bc:d", "0A:Bc:0d"},
        {"ab::", "ab"},
        {"", ""},
    };
    for (const auto& [raw, want] : norm) EXPECT_EQ(nid::normalise_mac(raw), want);
}

}  // namespace

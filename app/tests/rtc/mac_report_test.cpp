// The MAC report against a data channel that never opened (a real, unconnected peer in a
// private network namespace), the shared-address filter and the report's wire form.
#include "log_capture.hpp"
#include "mac_report.hpp"
#include "rtc_client.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

namespace tarnu::rtc {
namespace {

TEST(MacReport, WritesExactlyOneMemberCompactly) {
    // Whichever of mac or error is present is written alone, and neither gives {}.
    EXPECT_EQ(write_mac_message({"aa:bb:cc:dd:ee:ff", std::nullopt}), R"({"mac":"aa:bb:cc:dd:ee:ff"})");
    EXPECT_EQ(write_mac_message({std::nullopt, "Ip not in arp table"}), R"({"error":"Ip not in arp table"})");
    EXPECT_EQ(write_mac_message({}), "{}");
}

TEST(MacReport, SharedAddressSpaceOnlyForDottedQuads) {
    struct Case {
        const char* address;
        bool shared;
    };
    for (const auto& c : {Case{"100.100.1.1", true}, Case{"100.64.0.0", true}, Case{"100.127.255.255", true},
                          Case{"100.63.255.255", false}, Case{"100.128.0.1", false}, Case{"10.0.0.1", false},
                          Case{"::ffff:100.100.1.1", false}, Case{"fe80::1", false}, Case{"host.local", false},
                          Case{"", false}})
        EXPECT_EQ(is_shared_address(c.address), c.shared) << c.address;
}

TEST(MacReport, ClosedChannelLogsEachSendAndStopsAtAnUnparsableCandidate) {
    shell::Runtime rt(2);
    auto log = rtc_test::capture_log();
    auto api = platform::webrtc::Api::create();
    ASSERT_TRUE(api) << api.error().message;
    auto pc = api->new_peer_connection({rt.executor(), {}});
    ASSERT_TRUE(pc) << pc.error().message;
    auto channel = (*pc)->create_data_channel("devicetodevice", {true, true, 0});
    ASSERT_TRUE(channel);
    std::vector<std::string> looked_up;
    MacLookup lookup = [&](const std::string& a) -> std::expected<std::string, std::string> {
        looked_up.push_back(a);
        if (a == "10.0.0.1") return "02:00:00:00:00:01";
        return std::unexpected(std::string("Ip not in arp table"));
    };
    auto list = std::make_shared<CandidateList>();

    // Nothing to report: nothing sent, nothing logged.
    auto empty = async_test::run(rt, send_mac_through_data_channel(*channel, list, lookup, rt.blocking_executor()));
    EXPECT_TRUE(empty);
    EXPECT_TRUE(log->texts().empty());

    **list->try_lock() = {{"candidate:1 1 udp 1 10.0.0.1 9 typ host", {}, 0, {}},
                          {"candidate:2 1 udp 1 10.0.0.1 9 typ host", {}, 0, {}},
                          {"", {}, 0, {}},
                          {"candidate:3 1 udp 1 10.0.0.3 9 typ host", {}, 0, {}}};
    auto r = async_test::run(rt, send_mac_through_data_channel(*channel, list, lookup, rt.blocking_executor()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "attribute not long enough to be ICE candidate (0)");
    EXPECT_EQ(looked_up, (std::vector<std::string>{"10.0.0.1", "10.0.0.1"}));
    EXPECT_EQ(log->texts(), (std::vector<std::string>{R"(Sending mac message: {"mac":"02:00:00:00:00:01"})",
                                                      "Couldn't send mac message: data channel is not open",
                                                      R"(Sending mac message: {"mac":"02:00:00:00:00:01"})",
                                                      "Couldn't send mac message: data channel is not open"}));
    // The error return must still release the list's lock.
    EXPECT_TRUE(list->try_lock().has_value()) << "the list is unlocked on the way out";
    shell::log::backend::reset();
}

}  // namespace
}  // namespace tarnu::rtc

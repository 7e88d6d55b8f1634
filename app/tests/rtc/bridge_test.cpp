/*
 * Tests the bridge between page events and the runtime's async channels. One test pushes more
 * payloads through the window listener than the channel holds, and checks that the extra senders
 * wait and are not dropped. The other test drives the emit forwarder over a channel whose sender
 * is gone. It checks the order of emits, the logging of a failed emit, and that the forwarder ends
 * once the channel is drained. Each test owns a four-thread runtime and runs its coroutine to
 * completion with async_test::run.
 */
#include "event_bridge.hpp"
#include "log_capture.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tarnu {
namespace {

using async_test::wait_until;
using namespace std::chrono_literals;

TEST(EventBridge, EventsBeyondCapacityWaitAndAllArrive) {
    shell::Runtime rt(4);
    auto [tx, rx] = shell::async::channel<std::string>(100);
    auto listener = window_to_tauri_listener(rt.executor(), tx);
    std::set<std::string> sent;
    for (int i = 0; i < 150; ++i) {
        std::string payload = R"({"n":)" + std::to_string(i) + "}";
        listener(payload);
        sent.insert(payload);
    }
    // The channel has capacity 100, so 150 calls leave 100 payloads queued and 50 senders parked.
    // The listener must neither block its caller nor discard the overflow, or this state is never
    // reached.
    ASSERT_TRUE(wait_until([&] { return rx.size() == 100 && rx.waiting_senders() == 50; }));
    std::set<std::string> got;
    auto drain = [&]() -> shell::Task<void> {
        // Each receive frees a slot and lets a parked sender finish, so all 150 arrive. Sets are
        // compared because the order among parked senders is not asserted.
        for (int i = 0; i < 150; ++i) got.insert(*co_await rx.recv());
    };
    async_test::run(rt, drain());
    EXPECT_EQ(got, sent);
}

TEST(EventBridge, ForwarderEmitsInOrderLogsFailuresAndEndsWhenDrained) {
    shell::Runtime rt(4);
    auto log = rtc_test::capture_log();
    auto [tx, rx] = shell::async::channel<rtc::Message>(100);
    std::vector<std::string> emitted;
    EmitFn emit = [&](const nlohmann::ordered_json& j) -> std::expected<void, std::string> {
        emitted.push_back(j.dump());
        // Only the second emit fails, so message c1 takes the error path and the forwarder must
        // still go on to emit c2.
        if (emitted.size() == 2) return std::unexpected(std::string("no window"));
        return {};
    };
    for (int i = 0; i < 3; ++i) {
        rtc::Message m = rtc::Ice{{"t", "me", "headless", {"c" + std::to_string(i), {}, 0, {}}}};
        ASSERT_TRUE(tx.try_send(std::move(m)));
    }
    tx = {};  // the last holder has ended: the forwarder drains, then ends
    async_test::run(rt, emit_forwarder(std::move(rx), emit), std::chrono::seconds(10));
    ASSERT_EQ(emitted.size(), 3u);
    EXPECT_EQ(emitted[0],
              R"({"type":"newIceCandidate","to":"t","from":"me","mode":"headless","candidate":{"candidate":"c0","sdpMid":null,"sdpMLineIndex":0,"usernameFragment":null}})");
    EXPECT_NE(emitted[2].find("\"c2\""), std::string::npos);
    // A failed emit is logged under target "tarnu_lib", not the default "tarnu_lib::rtc" that
    // texts() reads.
    EXPECT_EQ(log->texts("tarnu_lib"), std::vector<std::string>{"failed to emit: no window"});
    // Removes the capture sink so later tests do not log into it.
    shell::log::backend::reset();
}

}  // namespace
}  // namespace tarnu

// Channel references and frame order: numbered frames in send order, the end frame
// last with the count, also when several threads send.
#include "harness.hpp"

#include "shell/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using nlohmann::json;
using shell_test::TestApp;

// from_arg accepts only a JSON string made of the prefix `__CHANNEL__:` and decimal digits whose
// value fits in 32 bits. 3581629412 fits, while 99999999999 is rejected. An empty number, trailing
// letters, a minus sign, another prefix, a number and null are all refused rather than parsed in
// part.
TEST(Channel, RecognisesOnlyChannelReferences) {
    TestApp t;
    const shell::CallOrigin origin{"main", "main", "http://x/", 1};
    EXPECT_EQ(shell::Channel::from_arg(t.handle(), origin, "__CHANNEL__:3581629412")->id(), 3581629412u);
    for (const json& bad : {json("__CHANNEL__:"), json("__CHANNEL__:12x"), json("__CHANNEL__:99999999999"),
                            json("__CHANNEL__:-1"), json("channel:1"), json(12), json(nullptr)})
        EXPECT_FALSE(shell::Channel::from_arg(t.handle(), origin, bad)) << bad;
}

TEST(Channel, FramesInOrderThenEnd) {
    TestApp t;
    const shell::CallOrigin origin{"main", "main", "http://x/", 1};
    {
        auto channel = shell::Channel::from_arg(t.handle(), origin, "__CHANNEL__:9");
        ASSERT_TRUE(channel);
        // The optional is dereferenced, so `copy` is a second live Channel on the same id.
        // `channel` can then be reset without ending the stream.
        auto copy = *channel;  // copies share one stream; the end waits for the last copy
        channel->send({{"event", "Started"}});
        copy.send({{"event", "Progress"}});
        channel.reset();
        copy.send({{"event", "Finished"}});
        t.frontend->drain();
        EXPECT_EQ(t.frontend->take_frames().size(), 3u) << "no end frame while a copy lives";
    }
    // Leaving the block destroys `copy`, the last holder, which queues the end frame. drain
    // flushes it to the fake front end.
    t.frontend->drain();
    auto frames = t.frontend->take_frames();
    ASSERT_EQ(frames.size(), 1u);
    // The three data frames took indices 0, 1 and 2, so the end frame carries the next index, 3.
    // That index is the count of frames sent.
    EXPECT_EQ(frames[0].value, (json{{"end", true}, {"index", 3}}));
    EXPECT_EQ(frames[0].id, 9u);
    // page_id comes from the fourth field of the CallOrigin given to from_arg, here 1.
    EXPECT_EQ(frames[0].page_id, 1u);
}

TEST(Channel, ConcurrentSendersKeepIndexAndQueueOrderTogether) {
    TestApp t;
    const shell::CallOrigin origin{"main", "main", "http://x/", 4};
    constexpr int threads = 8, each = 200;
    {
        // Each lambda captures the channel by value, so every thread holds its own copy. The end
        // frame is only queued after all eight threads have joined and the block's copy is gone.
        auto channel = *shell::Channel::from_arg(t.handle(), origin, "__CHANNEL__:1");
        std::vector<std::thread> senders;
        for (int s = 0; s < threads; ++s)
            senders.emplace_back([channel, s] {
                for (int i = 0; i < each; ++i) channel.send({{"s", s}, {"i", i}});
            });
        for (auto& th : senders) th.join();
    }
    t.frontend->drain();
    auto frames = t.frontend->take_frames();
    // 8 threads times 200 sends gives 1600 data frames, plus one end frame.
    ASSERT_EQ(frames.size(), std::size_t{threads * each + 1});
    std::vector<int> last(threads, -1);
    for (int k = 0; k < threads * each; ++k) {
        const auto& v = frames[k].value;
        // Index k at position k means numbering a frame and queueing it happen as one step. Two
        // senders cannot swap between the two.
        ASSERT_EQ(v["index"], k) << "frames leave in index order";
        const int s = v["message"]["s"], i = v["message"]["i"];
        EXPECT_EQ(i, last[s] + 1) << "one sender's messages stay in order";
        last[s] = i;
    }
    // The end frame comes last with index 1600, the number of data frames.
    EXPECT_EQ(frames.back().value, (json{{"end", true}, {"index", threads * each}}));
}

}  // namespace

// `restart` from a page: the program's event loop ends cleanly, then the same program
// starts again with the same arguments (the probe's second run only reports and exits).
#include <platform/process.hpp>

#include <gtest/gtest.h>

namespace {

TEST(ProcessRestart, RestartsTheSameProgramWithItsArgumentsAfterTheLoopEnds) {
    const std::vector<std::string> args = {"alpha", "two words", ""};
    auto done = platform::process::run(RESTART_PROBE, args);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_TRUE(done->succeeded()) << done->output;
    EXPECT_EQ(done->output, "first|alpha|two words|\nloop ended 0\nsecond|alpha|two words|\n");
}

}  // namespace

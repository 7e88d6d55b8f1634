// Without a display, building the application fails with an error string, not a crash.
#include "shell/app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(NoDisplay, BuildReturnsAnError) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("GDK_BACKEND", "x11", 1);
    bool setup_ran = false;
    shell::Builder builder;
    builder.setup([&](shell::AppHandle) -> std::expected<void, std::string> {
        setup_ran = true;
        return {};
    });
    auto app = builder.build(shell::Context{});
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error(), "failed to initialise GTK: cannot open the display");
    EXPECT_FALSE(setup_ran);
}

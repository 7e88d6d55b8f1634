// Start-up: plug-in order, the context thread, and the exit-101 path.
#include "run.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// plugin_names must list the plug-ins in exactly this order.
TEST(Startup, RegistersThePluginsInTheirFixedOrder) {
    const std::vector<std::string> expected{"opener", "process", "dialog", "tarnuextra",
                                            "log",    "updater", "window-state"};
    EXPECT_EQ(tarnu::make_builder().plugin_names(), expected);
}

TEST(Startup, BuildsTheContextOnANamedThreadWithAnEightMebibyteStack) {
    const pthread_t caller = pthread_self();
    std::size_t stack = 0;
    std::string name;
    bool other_thread = false;
    // The callable fails on purpose. The outer expected says whether the thread ran at all; the
    // inner one carries the callable's own result. That is why the outer result has a value and
    // the inner one does not.
    auto outcome = tarnu::build_context_on_thread([&]() -> std::expected<shell::Context, std::string> {
        other_thread = !pthread_equal(pthread_self(), caller);
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
        return std::unexpected(std::string("not needed"));
    });
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_FALSE(outcome->has_value());
    EXPECT_TRUE(other_thread);
    // Greater-or-equal, because the size read back may be larger than the size that was requested.
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_FALSE(name.empty());
}

// Runs run_with() in a child whose standard error is captured.
struct ChildResult {
    int status = -1;
    std::string err;
};

// Forks a child whose standard error writes into a pipe. The parent collects everything written
// until end of file, then reaps the child's status.
ChildResult run_in_child(const tarnu::ContextBuilder& builder) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        // Without a display a shell that got this far would fail with a different line.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // run_with is expected to end the process with 101. _exit(0) is reached only if it
        // returns, and the status checks would then fail.
        tarnu::run_with(builder);
        _exit(0);
    }
    // The parent must close its own write end. Otherwise the read loop below would never see end
    // of file after the child exits.
    close(fds[1]);
    ChildResult r;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    waitpid(pid, &r.status, 0);
    return r;
}

// The builder's error must come out as exactly one line: a fixed prefix, the message, then a
// newline.
TEST(Startup, FailingContextBuilderWritesOneLineAndExits101WithoutAWindow) {
    auto r = run_in_child([]() -> std::expected<shell::Context, std::string> {
        return std::unexpected(std::string("the portal address does not parse"));
    });
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 101);
    EXPECT_EQ(r.err,
              "failed to create the generated application context: the portal address does not parse\n");
}

// An exception thrown by the builder takes the same path, with its what() text as the message.
TEST(Startup, AThrowingContextBuilderIsAFailureToo) {
    auto r = run_in_child([]() -> std::expected<shell::Context, std::string> {
        throw std::runtime_error("out of patterns");
    });
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 101);
    EXPECT_EQ(r.err, "failed to create the generated application context: out of patterns\n");
}

}  // namespace

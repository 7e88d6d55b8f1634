#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <fcntl.h>

#include <atomic>
#include <mutex>
#include <set>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pp = platform::process;

namespace {

pp::Completion run_ok(std::string_view program, std::vector<std::string> args) {
    auto r = pp::run(program, args);
    if (!r) ADD_FAILURE() << "could not run " << program << ": " << r.error().message;
    return r ? *r : pp::Completion{};
}

TEST(ProcessRun, CapturesStdoutOnlyWithEmptyStdin) {
    // stderr is discarded, stdin reads as empty (cat ends at once instead of waiting).
    auto c = run_ok("sh", {"-c", "echo out; echo err >&2; cat; printf 'tail'"});
    EXPECT_TRUE(c.succeeded());
    EXPECT_EQ(c.output, "out\ntail");
}

TEST(ProcessRun, PassesArgumentsWithoutAShell) {
    auto c = run_ok("printf", {"[%s]", "$(echo x); *", "a  b", ""});
    EXPECT_TRUE(c.succeeded());
    EXPECT_EQ(c.output, "[$(echo x); *][a  b][]");
}

TEST(ProcessRun, CapturesOutputLargerThanThePipeBuffer) {
    // 4 MiB: a parent that waited before reading would deadlock on the full pipe.
    auto c = run_ok("head", {"-c", "4194304", "/dev/zero"});
    EXPECT_TRUE(c.succeeded());
    EXPECT_EQ(c.output.size(), 4194304u);
    EXPECT_EQ(c.output.find_first_not_of('\0'), std::string::npos);
}

TEST(ProcessRun, ReportsHowARunningChildEnded) {
    struct Case {
        const char* script;
        bool exited;
        int code;
        int sig;
        const char* output;
    };
    const Case cases[] = {
        {"exit 0", true, 0, 0, ""},
        {"echo partial; exit 3", true, 3, 0, "partial\n"},
        {"echo x; kill -TERM $$", false, -1, SIGTERM, "x\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.script);
        auto c = run_ok("sh", {"-c", k.script});
        EXPECT_EQ(c.exited, k.exited);
        EXPECT_EQ(c.succeeded(), k.exited && k.code == 0);
        if (k.exited) EXPECT_EQ(c.exit_code, k.code);
        else EXPECT_EQ(c.signal, k.sig);
        EXPECT_EQ(c.output, k.output);
    }
}

TEST(ProcessRun, DistinguishesCouldNotStart) {
    auto missing = pp::run("tarnu-no-such-program-7f3a", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, pp::FailureKind::start);
    EXPECT_EQ(missing.error().error, ENOENT);

    // A file that is there but not executable.
    auto dir = std::filesystem::temp_directory_path() / ("process-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto file = dir / "not-exec";
    std::ofstream(file) << "#!/bin/sh\necho hi\n";
    ::chmod(file.c_str(), 0644);
    auto denied = pp::run(file.string(), {});
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().kind, pp::FailureKind::start);
    EXPECT_EQ(denied.error().error, EACCES);
}

extern "C" void on_alarm(int) {}

TEST(ProcessRun, SurvivesSignalsInterruptingTheWait) {
    // A handler without SA_RESTART makes read and waitpid fail with EINTR every millisecond.
    struct sigaction sa{};
    struct sigaction old{};
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(::sigaction(SIGALRM, &sa, &old), 0);
    itimerval every_ms{{0, 1000}, {0, 1000}};
    itimerval off{};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every_ms, nullptr), 0);
    auto r = pp::run("sh", std::vector<std::string>{"-c", "echo begin; sleep 0.3; echo end"});
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &old, nullptr);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->succeeded());
    EXPECT_EQ(r->output, "begin\nend\n");
}

// Descriptors of this process that any child inherits (not close-on-exec), e.g. from whoever
// started the test.
std::set<int> inheritable_fds() {
    std::set<int> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(e.path().filename().string());
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) out.insert(fd);
    }
    return out;
}

TEST(ProcessRun, ConcurrentRunsKeepOutputsAndDescriptorsApart) {
#if defined(__SANITIZE_ADDRESS__)
    // UBSan's dynamic-type check probes memory through a pipe it opens without
    // close-on-exec on whichever thread runs a virtual call, so a child may inherit a
    // descriptor that is the sanitizer runtime's, not ours. The plain and TSan builds
    // run this check.
    GTEST_SKIP() << "the sanitizer runtime opens inheritable pipes of its own";
#endif
    // Each child lists its descriptors. Beyond 0-2, the ones it inherited from the test's own
    // start and ls's directory handle, there must be none: a pipe end that another thread
    // created without close-on-exec would show up here.
    const std::set<int> baseline = inheritable_fds();
    constexpr int threads = 8;
    constexpr int rounds = 25;
    std::atomic<int> bad{0};
    std::mutex report_lock;
    std::string first_report;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                const std::string tag = std::to_string(t) + "-" + std::to_string(i);
                auto r = pp::run("sh", std::vector<std::string>{"-c", "echo " + tag + "; ls -l /proc/self/fd"});
                bool ok = r && r->succeeded();
                if (ok) {
                    std::istringstream lines(r->output);
                    std::string first;
                    std::getline(lines, first);
                    ok = first == tag;
                    for (std::string line; ok && std::getline(lines, line);) {
                        const auto arrow = line.find(" -> ");
                        if (arrow == std::string::npos) continue;  // "total 0"
                        const auto space = line.rfind(' ', arrow - 1);
                        const int fd = std::stoi(line.substr(space + 1, arrow - space - 1));
                        const bool listing_dir = line.find("/fd", arrow) != std::string::npos;
                        if (fd > 2 && !listing_dir && !baseline.contains(fd)) ok = false;
                        if (fd == 1 && line.find("pipe:", arrow) == std::string::npos) ok = false;
                    }
                }
                if (!ok) {
                    ++bad;
                    std::lock_guard lock(report_lock);
                    if (first_report.empty()) first_report = r ? r->output : r.error().message;
                }
            }
        });
    }
    for (auto& th : pool) th.join();
    EXPECT_EQ(bad.load(), 0) << first_report;
}

}  // namespace

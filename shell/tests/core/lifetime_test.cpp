// Lifetimes at exit: the core, its managed state, its listeners and its pending tasks
// are destroyed when the application ends, and handles that outlive it (as GStreamer
// or libcurl callbacks on their own threads will hold) drop the work they hand over.
#include "harness.hpp"

#include "shell/blocking.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;
using shell_test::TestApp;

// Counts constructions and destructions of whatever carries a Mark.
struct Tally {
    std::atomic<int> made{0};
    std::atomic<int> gone{0};
};
struct Mark {
    explicit Mark(Tally* t) : tally(t) { ++tally->made; }
    Mark(const Mark& o) : tally(o.tally) { ++tally->made; }
    Mark& operator=(const Mark&) = delete;
    ~Mark() { ++tally->gone; }
    Tally* tally;
};

// Managed state as a plug-in keeps it: a weak handle back to the application.
struct PluginState {
    shell::WeakAppHandle app;
    Mark mark;
};

shell::Task<void> parked(shell::AppHandle app, Mark) {
    boost::asio::steady_timer timer(app.executor(), 1h);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

TEST(Lifetime, CoreStateListenersAndTasksAreDestroyedAtExit) {
    Tally state, handler, task;
    shell::WeakAppHandle weak;
    {
        shell::Builder b;
        b.setup([&](shell::AppHandle app) -> std::expected<void, std::string> {
            app.manage(std::make_shared<PluginState>(PluginState{app.weak(), Mark(&state)}));
            return {};
        });
        TestApp t(std::move(b));
        weak = t.handle().weak();
        ASSERT_TRUE(weak.lock());
        ASSERT_TRUE(t.frontend->create_window(shell::WindowConfig{.label = "main"}));
        auto window = t.handle().get_window("main");
        ASSERT_TRUE(window);
        // A careless listener that holds the window (and so the core) strongly, and a task
        // parked on the runtime holding a handle: neither may keep the application alive.
        window->listen("ev", [w = *window, m = Mark(&handler)](const std::string&) {});
        shell::spawn(t.handle().executor(), parked(t.handle(), Mark(&task)), "parked");
        ASSERT_TRUE(shell_test::wait_for([&] { return task.made.load() > task.gone.load(); }));
    }
    EXPECT_FALSE(weak.lock()) << "the core outlived the application";
    EXPECT_EQ(state.gone.load(), state.made.load()) << "managed state was not destroyed";
    EXPECT_EQ(handler.gone.load(), handler.made.load()) << "a native listener was not destroyed";
    EXPECT_EQ(task.gone.load(), task.made.load()) << "a pending task's frame was not destroyed";
}

TEST(Lifetime, HandlesThatOutliveTheApplicationDropTheirWork) {
    Tally work;
    std::atomic<int> ran{0};
    std::optional<TestApp> t(std::in_place, shell::Builder{}, shell_test::allowing_context());
    const shell::AppHandle kept = t->handle();
    t->app.reset();  // the application ends; `kept` still names its core
    {
        const auto body = [&ran, m = Mark(&work)] { ++ran; };
        boost::asio::post(kept.executor(), body);
        boost::asio::post(kept.blocking_executor(), body);
        shell::spawn(kept.executor(), [](Mark) -> shell::Task<void> { co_return; }(Mark(&work)), "late");
        kept.post_main(body);
        EXPECT_TRUE(kept.emit("ev", 1));
    }
    EXPECT_EQ(kept.state<PluginState>(), nullptr);
    t->frontend->drain();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(work.gone.load(), work.made.load()) << "dropped work was kept";
}

// Foreign threads hand work over through every door while the main thread shuts the
// application down. Nothing may run on a torn-down pool (ASan, TSan), nothing handed
// over after shutdown may run, and every task frame is either run or destroyed.
TEST(Lifetime, ForeignThreadsHammeringThroughShutdown) {
    Tally frames;
    std::atomic<int> after_shutdown_ran{0};
    std::atomic<bool> shut{false};
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::optional<TestApp> t(std::in_place, shell::Builder{}, shell_test::allowing_context());
    ASSERT_TRUE(t->frontend->create_window(shell::WindowConfig{.label = "main"}));
    auto window = t->handle().get_window("main");
    ASSERT_TRUE(window);
    std::atomic<int> heard{0};
    window->listen("tick", [&heard](const std::string&) { ++heard; });

    const auto note = [&] {
        if (shut.load()) ++after_shutdown_ran;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, app = t->handle()] {
            while (!stop.load()) {
                boost::asio::post(app.executor(), note);
                boost::asio::post(app.blocking_executor(), note);
                auto task = [](shell::AppHandle a, Mark, std::function<void()> n) -> shell::Task<void> {
                    n();
                    const auto hop = [] { return 1; };
                    (void)co_await shell::run_blocking(a.blocking_executor(), hop);
                    n();
                    (void)a.emit("tick", 2);
                    a.post_main(n);
                };
                shell::spawn(app.executor(), task(app, Mark(&frames), note), "hammer");
                app.post_main(note);
                (void)app.emit("tick", 1);
                ++rounds;
            }
        });
    }
    ASSERT_TRUE(shell_test::wait_for([&] { return rounds.load() > 2000 && heard.load() > 100; }));
    t->frontend->drain();
    t->app.reset();  // shutdown, with the foreign threads still going
    shut.store(true);
    const int at_shutdown = rounds.load();
    ASSERT_TRUE(shell_test::wait_for([&] { return rounds.load() > at_shutdown + 2000; }));
    stop.store(true);
    for (auto& th : threads) th.join();
    t->frontend->drain();
    EXPECT_EQ(after_shutdown_ran.load(), 0);
    EXPECT_EQ(frames.gone.load(), frames.made.load()) << "a task frame was neither run nor destroyed";
    t.reset();
}

}  // namespace

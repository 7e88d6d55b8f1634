// Window state across starts, against the real window system under Xvfb: the
// application runs several times with one private config directory, each run opening
// window "main" at 1280x720 centred, as the application does.
#include "shell/plugins/window_state.hpp"

#include "core.hpp"
#include "shell/app.hpp"
#include "shell/detail/log_backend.hpp"
#include "shell/testing/allow_all.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ostream_sink.h>
#include <test_support/temp_dir.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Seen {
    int x = 0, y = 0, width = 0, height = 0;
    bool decorated = true;
};

// What a run does with the window once it shows: nothing, or move, resize and
// undecorate it as a user or the page would.
struct Change {
    int x, y, width, height;
    bool decorated;
    bool close_window = false;  // end as the user does, by the window's close button
};

shell::Task<void> sleep_for(std::chrono::milliseconds ms) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, ms);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

GtkWindow* main_window(const shell::AppHandle& app) {
    return GTK_WINDOW(app.core()->frontend().native_window("main").window);
}

shell::Task<void> drive(shell::AppHandle app, Seen* seen, std::optional<Change> change) {
    shell::WindowConfig config{.label = "main", .url = shell::ExternalUrl{"about:blank"}, .title = "state"};
    config.width = 1280;
    config.height = 720;
    config.min_size = std::pair{800.0, 600.0};
    config.center = true;
    auto create = app.create_window(std::move(config));
    auto window = co_await std::move(create);
    if (!window) {
        ADD_FAILURE() << window.error();
        app.exit(3);
        co_return;
    }
    co_await sleep_for(700ms);  // mapped and placed
    app.post_main([app, seen] {
        GtkWindow* w = main_window(app);
        gtk_window_get_position(w, &seen->x, &seen->y);
        gtk_window_get_size(w, &seen->width, &seen->height);
        seen->decorated = gtk_window_get_decorated(w);
    });
    if (change) {
        app.post_main([app, c = *change] {
            GtkWindow* w = main_window(app);
            gtk_window_set_decorated(w, c.decorated);
            gtk_window_move(w, c.x, c.y);
            gtk_window_resize(w, c.width, c.height);
        });
        co_await sleep_for(700ms);
        if (change->close_window) {
            app.post_main([app] { gtk_window_close(main_window(app)); });
            co_return;  // the last window closing ends the application
        }
    }
    app.exit(0);
}

class WindowStateRestore : public ::testing::Test {
protected:
    fs::path state_file() const { return m_home.path() / "org.example.window-state-test" / "window-state.json"; }

    Seen run(std::optional<Change> change = std::nullopt) {
        Seen seen;
        shell::Builder builder;
        builder.plugin(shell::plugins::window_state::plugin());
        builder.setup([&](shell::AppHandle app) -> std::expected<void, std::string> {
            shell::spawn(app.executor(), drive(app, &seen, change), "drive");
            return {};
        });
        shell::Context context;
        context.config.identifier = "org.example.window-state-test";
        context.acl = shell::testing::allow_all();
        auto app = builder.build(std::move(context));
        EXPECT_TRUE(app) << app.error();
        if (!app) return seen;
        auto code = app->run();
        EXPECT_TRUE(code && *code == 0);
        return seen;
    }

    test_support::TempDir m_home{"window-state-ui"};
    test_support::ScopedEnv m_env{"XDG_CONFIG_HOME", m_home.path().string()};
};

TEST_F(WindowStateRestore, SecondStartRestoresWhatTheFirstLeft) {
    const Seen first = run(Change{100, 80, 900, 650, false, true});
    // The first start keeps the window's own size and centring (1920x1080 screen).
    EXPECT_EQ(first.width, 1280);
    EXPECT_EQ(first.height, 720);
    EXPECT_EQ(first.x, (1920 - 1280) / 2);
    EXPECT_EQ(first.y, (1080 - 720) / 2);
    EXPECT_TRUE(first.decorated);
    ASSERT_TRUE(fs::exists(state_file())) << "nothing saved when the window closed";

    const Seen second = run();
    EXPECT_EQ(second.x, 100);
    EXPECT_EQ(second.y, 80);
    EXPECT_EQ(second.width, 900);
    EXPECT_EQ(second.height, 650);
    EXPECT_FALSE(second.decorated);
}

TEST_F(WindowStateRestore, PositionOffEveryMonitorIsNotRestored) {
    fs::create_directories(state_file().parent_path());
    std::ofstream(state_file()) << R"({"main": {"width": 900, "height": 650, "x": -5000, "y": -5000,
        "maximized": false, "fullscreen": false, "visible": true, "decorated": true}})";
    const Seen seen = run();
    EXPECT_EQ(seen.width, 900);  // the size still applies
    EXPECT_EQ(seen.height, 650);
    EXPECT_EQ(seen.x, (1920 - 900) / 2);  // centred, not off-screen
    EXPECT_EQ(seen.y, (1080 - 650) / 2);
}

TEST_F(WindowStateRestore, UnreadableFileIsIgnoredWithALogLine) {
    fs::create_directories(state_file().parent_path());
    std::ofstream(state_file()) << "{\"main\": {\"width\": 9";
    std::ostringstream log;
    shell::log::backend::install({std::make_shared<spdlog::sinks::ostream_sink_mt>(log)}, shell::log::Level::warn);
    const Seen seen = run(Change{200, 150, 1000, 700, true});
    shell::log::backend::reset();
    EXPECT_EQ(seen.width, 1280);
    EXPECT_EQ(seen.height, 720);
    EXPECT_NE(log.str().find("ignoring the window state file"), std::string::npos) << log.str();
    // The exit writes a good file in its place.
    std::ifstream in(state_file());
    const auto saved = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved["main"]["x"], 200);
    EXPECT_EQ(saved["main"]["width"], 1000);
}

}  // namespace

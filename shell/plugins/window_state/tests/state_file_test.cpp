// The window-state file: its round trip, what a damaged file yields, the atomic
// write, and the rules that decide what of a saved state is applied.
#include "state_file.hpp"

#include <gtest/gtest.h>
#include <test_support/temp_dir.hpp>

#include <fstream>

namespace {

namespace ws = shell::plugins::window_state;
namespace fs = std::filesystem;

using test_support::TempDir;

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(WindowStateFile, RoundTripsEveryField) {
    TempDir dir;
    const auto file = dir.path() / "nested" / "window-state.json";  // the directory is made on demand
    ws::StateMap states;
    states["main"] = {.x = -40, .y = 25, .width = 900, .height = 650, .maximized = true, .fullscreen = false,
                      .visible = false, .decorated = false};
    states["other \xc3\xa9"] = {.x = 0, .y = 0, .width = 1, .height = 1};
    ASSERT_TRUE(ws::write_file(file, states));
    auto read = ws::read_file(file);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, states);
    // Nothing but the file is left behind in its directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(WindowStateFile, AbsentFileIsEmpty) {
    TempDir dir;
    auto read = ws::read_file(dir.path() / "window-state.json");
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->empty());
}

TEST(WindowStateFile, DamagedFilesAreRefusedOrTrimmed) {
    for (const std::string text : {"", "{not json", "[1, 2]", "\"main\"", "\xff\xfe{}"}) {
        EXPECT_FALSE(ws::from_text(text)) << text;
    }
    // Entries that cannot be applied are left out; the good one is kept.
    auto read = ws::from_text(R"({
        "good": {"width": 800, "height": 600, "x": 10, "y": 20, "maximized": false, "fullscreen": false,
                 "visible": true, "decorated": true},
        "zero": {"width": 0, "height": 600, "x": 10, "y": 20, "maximized": false, "fullscreen": false,
                 "visible": true, "decorated": true},
        "text": {"width": "800", "height": 600, "x": 10, "y": 20, "maximized": false, "fullscreen": false,
                 "visible": true, "decorated": true},
        "huge": {"width": 800, "height": 600, "x": 1e12, "y": 20, "maximized": false, "fullscreen": false,
                 "visible": true, "decorated": true},
        "partial": {"width": 800, "height": 600},
        "scalar": 3
    })");
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(read->at("good"), (ws::WindowState{.x = 10, .y = 20, .width = 800, .height = 600}));
}

TEST(WindowStateFile, UnreadableFileIsAnError) {
    TempDir dir;
    const auto file = dir.path() / "window-state.json";
    fs::create_directory(file);  // a directory where the file should be
    EXPECT_FALSE(ws::read_file(file));
    write_text(dir.path() / "garbage.json", "\x01\x02garbage");
    EXPECT_FALSE(ws::read_file(dir.path() / "garbage.json"));
}

TEST(WindowStateFile, ReplacesTheOldFileWhole) {
    TempDir dir;
    const auto file = dir.path() / "window-state.json";
    write_text(file, std::string(10000, 'x'));
    ws::StateMap states{{"main", {.x = 1, .y = 2, .width = 3, .height = 4}}};
    ASSERT_TRUE(ws::write_file(file, states));
    EXPECT_EQ(*ws::read_file(file), states);
}

TEST(WindowStateRules, PositionOnSomeMonitor) {
    const ws::Rect two[] = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        int x, y, w, h;
        bool on;
    } cases[] = {
        {100, 80, 900, 650, true},      // inside the first
        {2500, 500, 800, 600, true},    // inside the second
        {-850, 100, 900, 650, true},    // mostly off the left edge, a strip still shows
        {-900, 100, 900, 650, false},   // just touches the left edge
        {-5000, -5000, 900, 650, false},
        {3200, 0, 800, 600, false},     // right of the second
        {1000, 1080, 800, 600, false},  // below the first, beside nothing
    };
    for (const auto& c : cases) {
        const ws::WindowState s{.x = c.x, .y = c.y, .width = c.w, .height = c.h};
        EXPECT_EQ(ws::on_some_monitor(s, two), c.on) << c.x << "," << c.y;
    }
    EXPECT_FALSE(ws::on_some_monitor({.x = 0, .y = 0, .width = 10, .height = 10}, {}));
}

TEST(WindowStateRules, MaximizedKeepsTheGeometryItReturnsTo) {
    const ws::WindowState normal{.x = 100, .y = 80, .width = 900, .height = 650};
    const ws::WindowState maxed{.x = 0, .y = 0, .width = 1920, .height = 1080, .maximized = true};
    const auto merged = ws::merge(normal, maxed);
    EXPECT_TRUE(merged.maximized);
    EXPECT_EQ(merged.width, 900);
    EXPECT_EQ(merged.x, 100);
    // Nothing known before: the maximized geometry is all there is.
    EXPECT_EQ(ws::merge(std::nullopt, maxed), maxed);
    // A normal window's own geometry always wins.
    const ws::WindowState moved{.x = 5, .y = 6, .width = 700, .height = 500};
    EXPECT_EQ(ws::merge(normal, moved), moved);
}

}  // namespace

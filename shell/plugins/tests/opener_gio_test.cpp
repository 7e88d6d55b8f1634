// The opener's GIO backend against a desktop of the test's own: a handler application
// registered for https, mailto and folders records what it is given; no other scheme
// has a handler. The file manager's D-Bus service is absent on the test's session bus.
#include "../opener/opener_backend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The recorder runs detached from the launch: wait until it has written `lines` lines.
std::string wait_for_lines(const fs::path& p, std::size_t lines) {
    for (int i = 0; i < 200; ++i) {
        const auto text = read(p);
        if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
        std::this_thread::sleep_for(50ms);
    }
    return read(p);
}

TEST(OpenerGio, LaunchesTheDefaultHandlerAndFallsBackToTheFolder) {
    const fs::path root = fs::temp_directory_path() / ("opener-gio-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "data/applications");
    fs::create_directories(root / "config");
    fs::create_directories(root / "none");
    const fs::path log = root / "launched";
    const fs::path recorder = root / "record";
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
    fs::permissions(recorder, fs::perms::owner_all);
    std::ofstream(root / "data/applications/recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
        << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;\n";
    std::ofstream(root / "config/mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=recorder.desktop\n"
                                                    "x-scheme-handler/mailto=recorder.desktop\n"
                                                    "inode/directory=recorder.desktop\n";
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);

    auto backend = shell::detail::make_opener_backend();
    ASSERT_TRUE(backend->open_url("https://example.org/a?b=1&c=%20"));
    ASSERT_TRUE(backend->open_url("mailto:someone@example.org"));
    EXPECT_FALSE(backend->open_url("gopher://example.org/")) << "a scheme without a handler reported success";

    const fs::path item = root / "none" / "item.txt";
    std::ofstream(item) << "x";
    const fs::path items[] = {item};
    ASSERT_TRUE(backend->reveal(items));

    // Each launch is its own process: compare without regard to order.
    std::istringstream launched(wait_for_lines(log, 3));
    std::vector<std::string> lines;
    for (std::string line; std::getline(launched, line);) lines.push_back(line);
    std::ranges::sort(lines);
    // GIO hands a local folder over as its path.
    const std::vector<std::string> expected = {(root / "none").string(), "https://example.org/a?b=1&c=%20",
                                               "mailto:someone@example.org"};
    EXPECT_EQ(lines, expected);
    fs::remove_all(root);
}

}  // namespace

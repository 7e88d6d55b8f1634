// The window, path, menu and tray modules as the page's real client package sees
// them: a page in window "main" under Xvfb asks and reports what it got.
#include "ui_support.hpp"

#include <platform/paths.hpp>

#include <test_support/http_server.hpp>
#include <test_support/temp_dir.hpp>

#include <filesystem>
#include <fstream>

namespace {

using namespace ui_test;
namespace fs = std::filesystem;

const fs::path web_dir = SHELL_UI_WEB_DIR;
constexpr const char* identifier = "org.example.shell-hardening-test";  // run_main's

class Modules : public ::testing::TestWithParam<std::string> {};

TEST_P(Modules, AnswerTheRealClient) {
    // A user-dirs.dirs of this test's own, in a config home of its own.
    const test_support::TempDir config_home("modules-config");
    const test_support::ScopedEnv env("XDG_CONFIG_HOME", config_home.path().string());
    const auto config = platform::paths::base_dir(platform::paths::Base::Config);
    const auto home = platform::paths::base_dir(platform::paths::Base::Home);
    ASSERT_TRUE(config && home);
    fs::create_directories(*config);
    std::ofstream(*config / "user-dirs.dirs") << "# written by the test\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";

    test_support::HttpServer server;
    server.serve_directory("/web/", web_dir);
    server.serve_directory("/npm/", web_dir / "node_modules");
    server.handle("/modules.html", [](const test_support::Request&) {
        return html_page("<!doctype html><meta charset=\"utf-8\"><script type=\"module\" src=\"/web/modules.js\"></script>");
    });

    Outcome out;
    const json expected = {
        {"x", 0}, {"y", 0},  // no window manager places the window: the top left corner
        {"appConfig", (*config / identifier).string()},
        {"appData", (*platform::paths::base_dir(platform::paths::Base::Data) / identifier).string()},
        {"appLog", platform::paths::log_dir(identifier)->string()},
        {"home", home->string()},
        {"download", (*home / "Fetched").string()},
        {"resource", fs::read_symlink("/proc/self/exe").parent_path().string()},
    };
    shell::Builder builder;
    builder.invoke_handler([&](shell::Invoke& inv) {
        if (inv.command == "expected") return inv.resolver.resolve(expected), true;
        return test_commands(out, inv);
    });
    const int code = run_main(builder, server.url("/modules.html?api=" + GetParam()), 40s);
    EXPECT_EQ(code, 0);
    std::lock_guard lock(out.mutex);
    EXPECT_TRUE(out.finished);
    EXPECT_EQ(out.reports.size(), 7u);
    for (const auto& r : out.reports)
        EXPECT_TRUE(r.value("ok", false)) << r.value("name", "?") << ": " << r.value("detail", "");
}

INSTANTIATE_TEST_SUITE_P(ApiVersions, Modules, ::testing::Values("2.0.0", "2.13.0"), [](const auto& param_info) {
    std::string name = param_info.param;
    for (auto& ch : name) if (ch == '.') ch = '_';
    return "api_" + name;
});

}  // namespace

// The path module's lexical operations, case by case, and the user directories read
// from user-dirs.dirs.
#include "../../plugins/path/path_ops.hpp"

#include <platform/paths.hpp>

#include <gtest/gtest.h>
#include <test_support/temp_dir.hpp>

#include <filesystem>
#include <fstream>

namespace {

namespace ops = shell::detail::path_ops;

// Absolute paths drop ".." segments that would climb above the root ("/../../x" gives "/x"),
// relative ones keep them ("a/b/../../.." gives ".."), and an input that empties out, such as ""
// or "./", becomes ".".
TEST(PathOps, Normalize) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/./b//../c/", "/a/c"}, {"a/b/../../..", ".."}, {"/../../x", "/x"}, {"", "."},
        {"./", "."},               {"/", "/"},               {"a//b", "a/b"},  {"../a/../b", "../b"},
    };
    // The input is streamed with a failure so the failing case can be told apart among the eight.
    for (const auto& [in, out] : cases) EXPECT_EQ(ops::normalize(in), out) << in;
}

TEST(PathOps, JoinAndResolve) {
    // Joining normalizes the result, so "b" and ".." cancel and {"a","b","..","c"} gives "a/c".
    EXPECT_EQ(ops::join({"a", "b", "..", "c"}), "a/c");
    EXPECT_EQ(ops::join({"/a", "/b"}), "/a/b");  // segments are joined, not replaced
    // Empty segments contribute nothing, and an empty result becomes "." as in normalize.
    EXPECT_EQ(ops::join({"", ""}), ".");
    // Resolve starts from the given working directory and applies the segments in order: "/cwd"
    // then "x" then "../y" gives "/cwd/y".
    EXPECT_EQ(ops::resolve("/cwd", {"x", "../y"}), "/cwd/y");
    EXPECT_EQ(ops::resolve("/cwd", {"/abs", "z"}), "/abs/z");  // an absolute segment starts over
    // With no segments the result is the working directory itself.
    EXPECT_EQ(ops::resolve("/cwd", {}), "/cwd");
}

// A trailing slash is ignored when splitting, a leading dot does not start an extension, and a
// trailing dot yields no extension rather than an empty one.
TEST(PathOps, Parts) {
    struct Case {
        const char* path;
        const char* dir;
        const char* base;
        std::optional<std::string> ext;
    } cases[] = {
        {"/path/to/somedir/", "/path/to", "somedir", std::nullopt},
        {"path/to/app.conf", "path/to", "app.conf", "conf"},
        {"app.tar.gz", ".", "app.tar.gz", "gz"},
        {"/.bashrc", "/", ".bashrc", std::nullopt},
        {"/", "/", "", std::nullopt},
        {"name.", ".", "name.", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ops::dirname(c.path), c.dir) << c.path;
        EXPECT_EQ(ops::basename(c.path), c.base) << c.path;
        EXPECT_EQ(ops::extname(c.path), c.ext) << c.path;
    }
    // The suffix is stripped with or without its leading dot, but not when it would leave nothing
    // or does not match.
    EXPECT_EQ(ops::basename("a/app.conf", "conf"), "app");
    EXPECT_EQ(ops::basename("a/app.conf", ".conf"), "app");
    EXPECT_EQ(ops::basename("a/.conf", ".conf"), ".conf");  // nothing would remain
    EXPECT_EQ(ops::basename("a/app.conf", "txt"), "app.conf");
}

TEST(UserDirs, ReadFromUserDirsFile) {
    namespace fs = std::filesystem;
    const test_support::TempDir config_home("user-dirs");
    // Pointing XDG_CONFIG_HOME at a temporary directory makes base_dir(Config) resolve there, so
    // the user-dirs file below is the one read.
    const test_support::ScopedEnv env("XDG_CONFIG_HOME", config_home.path().string());
    const auto config = platform::paths::base_dir(platform::paths::Base::Config);
    const auto home = platform::paths::base_dir(platform::paths::Base::Home);
    ASSERT_TRUE(config && home);
    fs::create_directories(*config);
    const auto file = *config / "user-dirs.dirs";
    // Only a quoted value is accepted, and only as an absolute path or as "$HOME/" followed by the
    // rest, so "$HOMEVIDEOS" and the unquoted entry are both rejected.
    std::ofstream(file) << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Down loads\"\nXDG_MUSIC_DIR=\"/srv/music\"\n"
                           "XDG_VIDEOS_DIR=\"$HOMEVIDEOS\"\nXDG_PICTURES_DIR=unquoted\n";
    using B = platform::paths::Base;
    EXPECT_EQ(*platform::paths::base_dir(B::Download), *home / "Down loads");
    EXPECT_EQ(*platform::paths::base_dir(B::Music), "/srv/music");
    EXPECT_FALSE(platform::paths::base_dir(B::Video));     // not "$HOME/..."
    EXPECT_FALSE(platform::paths::base_dir(B::Picture));   // not quoted
    EXPECT_FALSE(platform::paths::base_dir(B::Document));  // not named
    // Desktop is absent from the file yet still resolves under home, unlike Document.
    EXPECT_EQ(*platform::paths::base_dir(B::Desktop), *home / "Desktop");
}

}  // namespace

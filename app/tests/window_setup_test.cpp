// Window "main" attributes, its start URL, and the initialisation scripts' text.
#include "scripts.hpp"
#include "setup.hpp"

#include <gtest/gtest.h>

namespace {

// main_window_config fixes every window attribute checked here and passes the given start URL
// through unchanged.
TEST(MainWindow, HasTheProductAttributesAndBothScriptsInOrder) {
    auto c = tarnu::main_window_config(shell::ExternalUrl{"https://portal.example.test/"});
    EXPECT_EQ(c.label, "main");
    EXPECT_EQ(c.title, "Tarnu");
    EXPECT_EQ(c.width, 1280);
    EXPECT_EQ(c.height, 720);
    ASSERT_TRUE(c.min_size.has_value());
    EXPECT_EQ(c.min_size->first, 800);
    EXPECT_EQ(c.min_size->second, 600);
    EXPECT_TRUE(c.center);
    EXPECT_TRUE(c.resizable);
    EXPECT_TRUE(c.decorations);
    EXPECT_FALSE(c.always_on_top);
    EXPECT_FALSE(c.always_on_bottom);
    EXPECT_FALSE(c.fullscreen);
    // The order of the scripts matters. The first one must contain setInsets, and the second must
    // be exactly the spinner overlay script.
    ASSERT_EQ(c.init_scripts.size(), 2u);
    EXPECT_NE(c.init_scripts[0].find("setInsets"), std::string::npos);
    EXPECT_EQ(c.init_scripts[1], tarnu::spinner_overlay_script());
    ASSERT_TRUE(std::holds_alternative<shell::ExternalUrl>(c.url));
    EXPECT_EQ(std::get<shell::ExternalUrl>(c.url).url, "https://portal.example.test/");
}

// Each case checks that all four CSS properties appear with their values in px, in the order top,
// right, bottom, left.
TEST(InsetsScript, WritesEachInsetInShortestDecimalFormWithPx) {
    struct Case {
        tarnuextra::Insets insets;
        std::vector<std::string> expected;
    };
    // Shortest form, traced: 0 is written as "0px", 1 as "1px", and 12.5 and 0.25 keep only their
    // significant digits.
    const Case cases[] = {
        {{0, 0, 0, 0}, {"\"--safe-area-inset-top\", \"0px\"", "\"--safe-area-inset-right\", \"0px\"",
                        "\"--safe-area-inset-bottom\", \"0px\"", "\"--safe-area-inset-left\", \"0px\""}},
        {{12.5, 1, 0.25, 44}, {"\"--safe-area-inset-top\", \"12.5px\"", "\"--safe-area-inset-right\", \"1px\"",
                               "\"--safe-area-inset-bottom\", \"0.25px\"", "\"--safe-area-inset-left\", \"44px\""}},
    };
    for (const auto& c : cases) {
        const std::string s = tarnu::insets_script(c.insets);
        std::size_t last = 0;
        for (const auto& part : c.expected) {
            const auto at = s.find(part);
            ASSERT_NE(at, std::string::npos) << part << "\n" << s;
            // Each property must be found after the previous one, so properties that are present
            // but out of order fail.
            EXPECT_GT(at, last) << "properties out of order: " << part;
            last = at;
        }
    }
}

// A URL frontend becomes an ExternalUrl and a directory becomes an AppPath, each keeping its text.
// A file list or a default FrontendDist gives no start URL.
TEST(FallbackStartUrl, OnlyAUrlOrADirectoryCanStartTheWindow) {
    auto url = tarnu::fallback_start_url(shell::FrontendUrl{"https://portal.example.test/"});
    ASSERT_TRUE(url);
    EXPECT_EQ(std::get<shell::ExternalUrl>(*url).url, "https://portal.example.test/");

    auto dir = tarnu::fallback_start_url(shell::FrontendDirectory{"/srv/site"});
    ASSERT_TRUE(dir);
    EXPECT_EQ(std::get<shell::AppPath>(*dir).path, "/srv/site");

    EXPECT_FALSE(tarnu::fallback_start_url(shell::FrontendFiles{{"a.html", "b.html"}}));
    EXPECT_FALSE(tarnu::fallback_start_url(shell::FrontendDist{}));
}

}  // namespace

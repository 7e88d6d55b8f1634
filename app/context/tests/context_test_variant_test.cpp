// The test build's context: the same as production except that the portal is on loopback.
#include "tarnu/context.hpp"
#include "tarnu/context_builder.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ContextTestVariant, OnlyThePortalAddressDiffers) {
    auto built = tarnu::build_context();
    ASSERT_TRUE(built.has_value()) << built.error();
    const auto* frontend = std::get_if<shell::FrontendUrl>(&built->config.frontend_dist);
    ASSERT_NE(frontend, nullptr);
    EXPECT_EQ(frontend->url, EXPECT_TEST_PORTAL_ADDRESS);
    EXPECT_NE(frontend->url, EXPECT_PORTAL_ADDRESS);

    const auto& src = tarnu::compiled_sources();
    EXPECT_EQ(src.portal_address, EXPECT_TEST_PORTAL_ADDRESS);
    EXPECT_EQ(src.production_domain, EXPECT_PRODUCTION_DOMAIN);
    EXPECT_EQ(built->config.identifier, "com.quorvale.tarnu");
    EXPECT_EQ(built->config.plugins.at("updater").at("endpoints").at(0),
              tarnu::update_feed(EXPECT_PRODUCTION_DOMAIN));
    EXPECT_EQ(built->default_window_icon.rgba.size(), 4096u);
}

}  // namespace

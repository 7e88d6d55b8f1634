// The test build's context: the same as production except that the portal is on loopback.
#include "tarnu/context.hpp"
#include "tarnu/context_builder.hpp"

#include <shell/access_control.hpp>

#include <gtest/gtest.h>

namespace {

// Builds the context the way the app does and checks that the portal address is the test one,
// while the identifier and the updater endpoint keep their production values.
TEST(ContextTestVariant, OnlyThePortalAddressDiffers) {
    auto built = tarnu::build_context();
    ASSERT_TRUE(built.has_value()) << built.error();
    // The frontend dist must hold the URL alternative; a null pointer here means it holds some
    // other kind.
    const auto* frontend = std::get_if<shell::FrontendUrl>(&built->config.frontend_dist);
    ASSERT_NE(frontend, nullptr);
    EXPECT_EQ(frontend->url, EXPECT_TEST_PORTAL_ADDRESS);
    EXPECT_NE(frontend->url, EXPECT_PORTAL_ADDRESS);

    const auto& src = tarnu::compiled_sources();
    EXPECT_EQ(src.portal_address, EXPECT_TEST_PORTAL_ADDRESS);
    EXPECT_EQ(src.production_domain, EXPECT_PRODUCTION_DOMAIN);
    EXPECT_EQ(built->config.identifier, "com.quorvale.tarnu");
    // The updater endpoint comes from the production domain, not from the loopback portal.
    EXPECT_EQ(built->config.plugins.at("updater").at("endpoints").at(0),
              tarnu::update_feed(EXPECT_PRODUCTION_DOMAIN));
    EXPECT_EQ(built->default_window_icon.rgba.size(), 4096u);
}

TEST(ContextTestVariant, TheLoopbackPortalIsLocalContent) {
    auto built = tarnu::build_context();
    ASSERT_TRUE(built.has_value()) << built.error();
    // The access control is held through a base pointer, so the cast gives null if another
    // implementation is built.
    auto acl = std::dynamic_pointer_cast<const shell::acl::AccessControl>(built->acl);
    ASSERT_NE(acl, nullptr);
    const std::string portal = EXPECT_TEST_PORTAL_ADDRESS;
    EXPECT_TRUE(acl->is_local(*shell::acl::UrlParts::parse(portal + "page")));
    const shell::CallOrigin main{"main", "main", portal + "page", 1};
    EXPECT_TRUE(acl->check("plugin:tarnuextra|device_info", main));
    EXPECT_TRUE(acl->check_app_command("first_scan", main));
    EXPECT_FALSE(acl->check("plugin:tarnuextra|get_insets", main)) << "more than the capability grants";
    // The same portal URL from an origin labelled "other" is refused, so the grant depends on the
    // window and not only on the address.
    EXPECT_FALSE(acl->check("plugin:tarnuextra|device_info", shell::CallOrigin{"other", "other", portal, 1}));
}

}  // namespace

// The builder with texts handed to it: broken addresses or versions give an error
// result (start-up turns it into exit status 101), valid ones carry through.
#include "tarnu/context_builder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Hands build_context_from copies of the compiled sources with one field broken at a time, and
// checks that the error result names the part that failed. A second test checks that valid
// replacement texts reach the context, normalised where they are addresses. The tables below hold
// one allowed command whose single grant carries a URL pattern that the access-control compiler
// must reject.
constexpr std::string_view main_window[] = {"main"};
constexpr shell::acl::def::Grant bad_pattern[] = {{false, "https://*.example.com/(x)", main_window, {}}};
constexpr shell::acl::def::CommandGrants bad_allowed[] = {{"plugin:demo|read", bad_pattern}};
constexpr shell::acl::def::Tables bad_tables{{}, bad_allowed, {}, {}, false, {}};

// One broken case: its test name, the change made to a copy of the compiled sources, and a text
// the error must contain.
struct BrokenCase {
    const char* name;
    void (*mutate)(tarnu::ContextSources&);
    const char* error_mentions;
};

class BrokenSources : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenSources, BuilderReturnsAnError) {
    // A copy, so each case changes only its own sources and not the shared compiled ones.
    tarnu::ContextSources src = tarnu::compiled_sources();
    GetParam().mutate(src);
    auto built = tarnu::build_context_from(src);
    ASSERT_FALSE(built.has_value());
    EXPECT_NE(built.error().find(GetParam().error_mentions), std::string::npos) << built.error();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenSources,
    ::testing::Values(
        BrokenCase{"DevUrlWithSpace", [](auto& s) { s.dev_url = "http://portal .localhost/"; }, "development address"},
        BrokenCase{"DevUrlRelative", [](auto& s) { s.dev_url = "portal.localhost/"; }, "development address"},
        BrokenCase{"PortalEmpty", [](auto& s) { s.portal_address = ""; }, "portal address"},
        BrokenCase{"PortalBadPort", [](auto& s) { s.portal_address = "https://portal.example.com:80x/"; }, "portal address"},
        BrokenCase{"PortalNoHost", [](auto& s) { s.portal_address = "https:///"; }, "portal address"},
        BrokenCase{"PortalBadEscape", [](auto& s) { s.portal_address = "https://portal.example.com/%zz"; }, "portal address"},
        BrokenCase{"VersionTwoParts", [](auto& s) { s.package_version = "1.2"; }, "package version"},
        BrokenCase{"VersionLeadingZero", [](auto& s) { s.package_version = "01.2.0"; }, "package version"},
        BrokenCase{"VersionEmpty", [](auto& s) { s.package_version = ""; }, "package version"},
        BrokenCase{"NoAccessTables", [](auto& s) { s.access_tables = nullptr; }, "access-control tables"},
        BrokenCase{"PatternDoesNotCompile", [](auto& s) { s.access_tables = &bad_tables; }, "access control: URL pattern"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A version with pre-release and build parts must pass parse_semver and print back unchanged, and
// the updater feed must take the replacement production domain.
TEST(ContextBuilder, OtherSettingsCarryThrough) {
    tarnu::ContextSources src = tarnu::compiled_sources();
    src.production_domain = "example.org";
    src.portal_address = "HTTPS://Portal.Example.ORG";
    src.package_version = "2.0.1-rc.1+b7";
    src.authors = "Example Ltd";
    auto built = tarnu::build_context_from(src);
    ASSERT_TRUE(built.has_value()) << built.error();
    // Scheme and host normalised, empty path written as "/" (what the web view would load).
    EXPECT_EQ(std::get<shell::FrontendUrl>(built->config.frontend_dist).url, "https://portal.example.org/");
    EXPECT_EQ(built->config.plugins.at("updater").at("endpoints").at(0),
              "https://api.example.org/v1/tauriupdate?target={{target}}&current_version={{current_version}}"
              "&arch={{arch}}");
    EXPECT_EQ(built->package_info.version.to_string(), "2.0.1-rc.1+b7");
    EXPECT_EQ(built->package_info.authors, "Example Ltd");
}

}  // namespace

// The feed's endpoint placeholders, both release forms, dates and version precedence.
#include "feed.hpp"

#include <gtest/gtest.h>

namespace {

using namespace shell::plugins::updater;
using nlohmann::json;

// The os and arch for most cases, with no custom target, so the static form looks up the key
// "linux-x86_64".
const FeedTarget linux_x64{"linux", "x86_64", std::nullopt};

// value() throws on a malformed literal, so a typo in a test version fails the test instead of
// producing an empty version.
shell::Semver v(std::string_view text) { return shell::parse_semver(text).value(); }

// The plus sign before the build metadata must come out percent-encoded as %2B, while the hyphen
// and dots stay as they are.
TEST(Feed, EndpointPlaceholdersAreFilled) {
    const auto current = v("1.2.0-beta.1+build.7");
    EXPECT_EQ(fill_endpoint("https://api.example.test/v1/u?target={{target}}&current_version={{current_version}}&arch={{arch}}",
                            linux_x64, current),
              "https://api.example.test/v1/u?target=linux&current_version=1.2.0-beta.1%2Bbuild.7&arch=x86_64");
    // Percent-encoded braces (as a URL library writes them), a custom target, repeated names.
    EXPECT_EQ(fill_endpoint("http://h/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/{{target}}", {"linux", "aarch64", "linux-deb"},
                            v("1.0.0")),
              "http://h/linux-deb/aarch64/linux-deb");
    // A page's own target stays one query value.
    EXPECT_EQ(fill_endpoint("http://h/u?target={{target}}&arch={{arch}}", {"linux", "x86_64", "x&arch=evil/../#"}, v("1.0.0")),
              "http://h/u?target=x%26arch%3Devil%2F..%2F%23&arch=x86_64");
}

// The dynamic form is a single release object at the top level; a leading "v" on the version is
// accepted.
TEST(Feed, DynamicForm) {
    auto r = parse_release(R"({"version":"v1.3.0","notes":"fixes","pub_date":"2020-06-22T19:25:57Z",
                               "url":"http://h/p","signature":"c2ln","extra":{"k":1}})", linux_x64);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->version, v("1.3.0"));
    EXPECT_EQ(r->notes, "fixes");
    // The RFC 3339 pub_date comes back in the display form the page receives, not as written by
    // the server.
    EXPECT_EQ(r->date, "2020-06-22 19:25:57.0 +00:00:00");
    EXPECT_EQ(r->url, "http://h/p");
    EXPECT_EQ(r->signature, "c2ln");
    EXPECT_EQ(r->raw["extra"], json({{"k", 1}}));  // extra server fields reach the page
}

// The static form takes its version from "name" and picks an entry by "<os>-<arch>", or by the
// custom target when one is given. Here it has no notes or date.
TEST(Feed, StaticFormPicksThePlatformEntry) {
    const std::string feed = R"({"name":"1.3.0","platforms":{
        "darwin-aarch64":{"url":"http://h/mac","signature":"m"},
        "linux-x86_64":{"url":"http://h/linux","signature":"l"},
        "linux-x86_64-custom":{"url":"http://h/custom","signature":"c"}}})";
    auto r = parse_release(feed, linux_x64);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->url, "http://h/linux");
    EXPECT_EQ(r->signature, "l");
    EXPECT_FALSE(r->notes);
    EXPECT_FALSE(r->date);
    auto custom = parse_release(feed, {"linux", "x86_64", "linux-x86_64-custom"});
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->url, "http://h/custom");
    // No linux-riscv64 entry exists, and the error must name the key that was looked for.
    auto missing = parse_release(feed, {"linux", "riscv64", std::nullopt});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("linux-riscv64"), std::string::npos) << missing.error();
}

// Every body must be refused; the name is printed to show which case parsed when it should not
// have.
TEST(Feed, BrokenDocumentsAreRefused) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not JSON", "<html>oops</html>"},
        {"not an object", "[1,2]"},
        {"no version", R"({"url":"u","signature":"s"})"},
        {"version not semver", R"({"version":"1.3","url":"u","signature":"s"})"},
        {"version not text", R"({"version":13,"url":"u","signature":"s"})"},
        {"no url", R"({"version":"1.3.0","signature":"s"})"},
        {"no signature", R"({"version":"1.3.0","url":"u"})"},
        {"notes not text", R"({"version":"1.3.0","notes":5,"url":"u","signature":"s"})"},
        {"bad pub_date", R"({"version":"1.3.0","pub_date":"yesterday","url":"u","signature":"s"})"},
        {"platforms not object", R"({"version":"1.3.0","platforms":[]})"},
        // Another platform's broken entry spoils the whole document.
        {"other entry broken", R"({"version":"1.3.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"},
                                   "windows-x86_64":{"url":"u"}}})"},
    };
    for (const auto& [name, body] : cases) EXPECT_FALSE(parse_release(body, linux_x64)) << name;
}

TEST(Feed, DatesInThePagesForm) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"2020-06-22T19:25:57Z", "2020-06-22 19:25:57.0 +00:00:00"},
        {"2020-06-22T09:05:07.250+02:00", "2020-06-22 9:05:07.25 +02:00:00"},
        {"2024-02-29t23:59:59.123456789123-05:30", "2024-02-29 23:59:59.123456789 -05:30:00"},
        {"2020-01-01T00:00:00-00:00", "2020-01-01 0:00:00.0 +00:00:00"},
        {"2023-02-29T00:00:00Z", std::nullopt},  // not a leap year
        {"2020-13-01T00:00:00Z", std::nullopt},
        {"2020-06-22T24:00:00Z", std::nullopt},
        {"2020-06-22T19:25:57", std::nullopt},  // no offset
        {"2020-06-22T19:25:57.Z", std::nullopt},
        {"2020-06-22T19:25:57+0200", std::nullopt},
        {"2020-06-22T19:25:57Zjunk", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(display_date(in), out) << in;
}

// The last entry is the largest value a 64-bit major version can hold, so the numbers must be
// compared as integers without overflow.
TEST(Feed, VersionPrecedence) {
    // Each version ranks below the next (the Semantic Versioning 2.0.0 example chain, and more).
    const std::vector<std::string> ascending = {
        "0.9.9", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
        "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.2.0", "1.10.0", "2.0.0", "18446744073709551615.0.0"};
    // Checks both directions for each neighbouring pair, so a comparison that is not antisymmetric
    // is caught too.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_TRUE(precedence(v(ascending[i]), v(ascending[i + 1])) < 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(precedence(v(ascending[i + 1]), v(ascending[i])) > 0) << ascending[i + 1] << " > " << ascending[i];
    }
    EXPECT_TRUE(precedence(v("1.2.0+a"), v("1.2.0+b")) == 0);  // build metadata does not count
}

}  // namespace

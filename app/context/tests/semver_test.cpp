// Strict Semantic Versioning 2.0.0 parsing and its text form.
#include "shell/context.hpp"

#include <gtest/gtest.h>

namespace {

// Each text must parse to the listed major, minor, patch, pre-release and build parts and print
// back byte for byte, so nothing is normalised: the build "001" keeps its zeros.
TEST(Semver, ValidVersionsParseAndRoundTrip) {
    struct Case {
        const char* text;
        shell::Semver want;
    };
    const Case cases[] = {
        {"1.2.0", {1, 2, 0, "", ""}},
        {"0.0.0", {0, 0, 0, "", ""}},
        {"10.20.30", {10, 20, 30, "", ""}},
        {"1.0.0-alpha", {1, 0, 0, "alpha", ""}},
        {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
        {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
        {"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
        {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
        {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
        {"1.0.0+001", {1, 0, 0, "", "001"}},  // build identifiers may have leading zeros
        {"1.0.0-rc-1+build-1", {1, 0, 0, "rc-1", "build-1"}},
        {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
    };
    for (const auto& c : cases) {
        auto v = shell::parse_semver(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(*v, c.want) << c.text;
        EXPECT_EQ(v->to_string(), c.text);
    }
}

// Rejected forms include missing or extra numeric parts, leading zeros in numbers and in numeric
// pre-release identifiers, empty identifiers, characters outside letters, digits and '-',
// surrounding whitespace and a major past the 64-bit range.
TEST(Semver, InvalidVersionsAreRejected) {
    const char* cases[] = {
        "", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", " 1.2.3", "1.2.3 ",
        "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a.", "1.2.3+a..b", "1.2.3-a_b",
        "1.2.3+é", "-1.2.3", "1.-2.3", "1..3", "1.2.", ".1.2", "1.2.3-+b",
        "18446744073709551616.0.0",  // one past 2^64 - 1
        "1.2.3\n",
    };
    // The quotes around the text make the empty and whitespace cases readable in a failure
    // message.
    for (const char* text : cases) EXPECT_FALSE(shell::parse_semver(text).has_value()) << '"' << text << '"';
}

}  // namespace

// URL patterns and label wildcards: what matches, what does not, and what refuses to compile.
#include "shell/access_control.hpp"

#include <gtest/gtest.h>

namespace {

using shell::acl::Glob;
using shell::acl::UrlParts;
using shell::acl::UrlPattern;

// One table row: a pattern text, a URL, and whether the match must succeed. Each row is checked on
// its own, so rows can be added or reordered freely.
struct UrlCase {
    const char* pattern;
    const char* url;
    bool matches;
};

TEST(UrlPattern, Matching) {
    const UrlCase cases[] = {
        // "*" takes any text, dots included, but the literal around it must be there.
        {"https://*.example.com", "https://portal.example.com/", true},
        {"https://*.example.com", "https://a.b.example.com/x", true},
        {"https://*.example.com", "https://example.com/", false},
        {"https://*.example.com", "https://portal.example.com.evil.test/", false},
        {"https://*.example.com", "https://portalexample.com/", false},
        {"https://*.example.com", "http://portal.example.com/", false},
        {"https://*.*.example.com", "https://a.b.example.com/", true},
        {"https://*.*.example.com", "https://a.example.com/", false},
        // No port, path, query or fragment named: any of them.
        {"https://*.example.com", "https://portal.example.com:8443/deep/path?q=1#frag", true},
        {"http://localhost", "http://localhost/", true},
        {"http://localhost", "http://localhost:5173/app?x#y", true},
        {"http://localhost", "http://localhost.evil.test/", false},
        {"http://localhost", "http://127.0.0.1/", false},
        {"http://localhost", "https://localhost/", false},
        {"http://*.localhost", "http://x.localhost:8080/", true},
        {"http://*.localhost", "http://localhost/", false},
        // Scheme and host ignore case; a user name does not change the host.
        {"https://*.example.com", "HTTPS://Portal.EXAMPLE.com/", true},
        {"https://*.example.com", "https://evil.test@portal.example.com/", true},
        {"https://*.example.com", "https://portal.example.com@evil.test/", false},
        // A path of "/" names no path; a longer one must match, case and all.
        {"https://example.com/", "https://example.com/any/thing", true},
        {"https://example.com/app/*", "https://example.com/app/x/y", true},
        {"https://example.com/app/*", "https://example.com/App/x", false},
        {"https://example.com/app/*", "https://example.com/other", false},
        // Named ports compare against the effective port.
        {"http://localhost:8080", "http://localhost:8080/", true},
        {"http://localhost:8080", "http://localhost/", false},
        {"https://example.com:443", "https://example.com/", true},
        {"http://localhost:*", "http://localhost:1/", true},
        // Query and fragment, when named.
        {"https://example.com/p?x=*", "https://example.com/p?x=1", true},
        {"https://example.com/p?x=*", "https://example.com/p?y=1", false},
        {"https://example.com/p#top", "https://example.com/p#top", true},
        {"https://example.com/p#top", "https://example.com/p#bottom", false},
        // Not absolute URLs, or hosts written with escapes: never.
        {"https://*.example.com", "/relative/path", false},
        {"https://*.example.com", "", false},
        {"https://*.example.com", "https://portal%2Eexample.com/", false},
        {"https://*.example.com", "https://portal.example.com:80x/", false},
        {"https://*", "about:blank", false},
    };
    // Each row compiles its pattern afresh, so no compiled state carries from one row to the next.
    for (const auto& c : cases) {
        auto pattern = UrlPattern::compile(c.pattern);
        // ASSERT rather than EXPECT: a pattern that fails to compile stops the test here, before
        // the next line dereferences the failed result. The streamed error text shows why it was
        // refused.
        ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error();
        // The URL is wrapped in std::string_view so the call goes to the overload taking a view.
        // The failure message names both the pattern and the URL, so a broken row can be found in
        // a table of dozens.
        EXPECT_EQ(pattern->matches(std::string_view(c.url)), c.matches) << c.pattern << " vs " << c.url;
    }
}

TEST(UrlPattern, RefusesWhatItCannotMeanPlainly) {
    // Every text here must be refused: no scheme or no host, a user name, a port with letters, a
    // space in the host, route or regex syntax in the path, or a stray character in the scheme.
    for (const char* text : {"", "example.com", "://example.com", "https://", "https://:80",
                             "https://user@example.com", "https://example.com:8x", "https://exa mple.com",
                             "https://example.com/:id", "https://example.com/(a|b)", "https://example.com/{x}",
                             "https://example.com/a+", "ht^tp://example.com"}) {
        auto pattern = UrlPattern::compile(text);
        EXPECT_FALSE(pattern) << "compiled: " << text;
        // error() is read only on the failed branch. A text that wrongly compiled has already been
        // reported on the line above.
        if (!pattern) {
            // Only a substring search is made, so any refusal message passes as long as it
            // contains "does not compile".
            EXPECT_NE(pattern.error().find("does not compile"), std::string::npos);
        }
    }
}

TEST(UrlParts, DefaultPortIsNoPort) {
    auto a = UrlParts::parse("https://example.com:443/x");
    auto b = UrlParts::parse("http://example.com:443/x");
    // Both parses must succeed before either result is dereferenced below.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->port, "");
    EXPECT_EQ(b->port, "443");
}

TEST(Glob, Matching) {
    // Same shape as UrlCase, but matched against a plain label instead of a URL.
    struct Case {
        const char* pattern;
        const char* label;
        bool matches;
    } cases[] = {
        {"main", "main", true},        {"main", "Main", false},        {"main", "main2", false},
        {"main", "", false},           {"*", "", true},                {"*", "anything", true},
        {"main-*", "main-2", true},    {"main-*", "main", false},      {"m?in", "main", true},
        {"m?in", "min", false},        {"*-[0-9]", "tab-7", true},     {"*-[0-9]", "tab-x", false},
        {"[!a]*", "bcd", true},        {"[!a]*", "abc", false},        {"[]]", "]", true},
        {"a*b*c", "aXbYbZc", true},    {"a*b*c", "aXbYbZ", false},
    };
    for (const auto& c : cases) {
        auto glob = Glob::compile(c.pattern);
        // Every row's pattern must compile. A failed compile has no error text streamed here, only
        // the pattern.
        ASSERT_TRUE(glob) << c.pattern;
        EXPECT_EQ(glob->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
    }
    // An unclosed bracket class must be refused, not read as a literal "[". The "[]]" row above
    // shows that a "]" directly after "[" is a class member, not a close.
    EXPECT_FALSE(Glob::compile("main[")) << "an unclosed class compiled";
    // "[!" opens a negated class that is never closed, so it is refused like "main[".
    EXPECT_FALSE(Glob::compile("[!"));
}

}  // namespace

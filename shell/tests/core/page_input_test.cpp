// The guards on page input: the nesting scan, origins for log lines, bounded echoes.
#include "page_input.hpp"

#include <gtest/gtest.h>

namespace {

using shell::detail::bounded;
using shell::detail::nested_deeper_than;
using shell::detail::origin_of;

TEST(PageInput, NestingScan) {
    const std::string deep_array = std::string(600, '[') + std::string(600, ']');
    struct Case {
        std::string text;
        std::size_t limit;
        bool deeper;
    } cases[] = {
        {"{}", 1, false},
        {"{\"a\":[1]}", 1, true},
        {"{\"a\":[1]}", 2, false},
        {"[[],[],[]]", 2, false},  // siblings do not add up
        {"[\"[[[[\"]", 1, false},  // brackets inside strings do not count
        {"[\"\\\"[[[\"]", 1, false},  // nor after an escaped quote
        {"[\"\\\\\",[[]]]", 2, true},  // an escaped backslash ends the escape
        {deep_array, 512, true},
        {deep_array, 600, false},
        {"]]]]{{", 1, true},  // stray closers never make depth negative
    };
    for (const auto& c : cases) EXPECT_EQ(nested_deeper_than(c.text, c.limit), c.deeper) << c.text.substr(0, 40);
}

TEST(PageInput, OriginsNeverCarryPathQueryOrFragment) {
    struct Case {
        const char* url;
        const char* origin;
    } cases[] = {
        {"https://portal.example.org/signin?code=SECRET#state", "https://portal.example.org"},
        {"HTTP://LocalHost:8080/a/b", "http://localhost:8080"},
        {"https://user:pw@h.test/x", "https://h.test"},
        {"http://[::1]:9/p", "http://[::1]:9"},
        {"about:blank", "(no origin)"},
        {"file:///home/u/page.html", "(no origin)"},
        {"not a url at all", "(unparsable URL)"},
        {"", "(unparsable URL)"},
    };
    for (const auto& c : cases) EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
}

TEST(PageInput, BoundedEchoKeepsWholeCharacters) {
    EXPECT_EQ(bounded("short", 10), "short");
    EXPECT_EQ(bounded("abcdefgh", 4), "abcd\xE2\x80\xA6");
    // "é" is two bytes: a cut inside it steps back before it.
    EXPECT_EQ(bounded("ab\xC3\xA9z", 3), "ab\xE2\x80\xA6");
    EXPECT_EQ(bounded(std::string(1 << 20, 'x')).size(), shell::detail::max_echoed_name + 3);
}

}  // namespace

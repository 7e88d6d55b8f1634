// A child's output as text: lossy UTF-8, lines, Unicode white space.
#include "platform/output_text.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace {

using namespace platform::process;

// "\xe2\x80" before 's' is one maximal subpart and gives one U+FFFD. C0 is never a lead byte, so
// C0 and AF each give one. ED's second byte must stay at 9F or below, so ED, A0 and 80 each give
// one.
TEST(OutputText, InvalidUtf8BecomesOneReplacementPerMaximalSubpart) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain \xe2\x82\xac", "plain \xe2\x82\xac"},
        {"a\xff" "b", "a\xef\xbf\xbd" "b"},
        {"Ana\xe2\x80s", "Ana\xef\xbf\xbds"},                             // truncated 3-byte sequence: one
        {"\xf0\x9f\x98", "\xef\xbf\xbd"},                                  // truncated at the end
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                          // overlong: two
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},          // surrogate: three
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decode_utf8_lossy(in), out) << in;
}

TEST(OutputText, SplitsLinesAtNewlineWithAnOptionalCarriageReturn) {
    using V = std::vector<std::string_view>;
    // In "a\rb\n\r", the lone "\r" stays inside the first line and forms the last line, which has
    // no "\n". A bare "\n" gives one empty line.
    const std::pair<std::string_view, V> cases[] = {
        {"", V{}},
        {"a", V{"a"}},
        {"a\n", V{"a"}},
        {"a\n\n", V{"a", ""}},
        {"a\r\nb\r\n", V{"a", "b"}},
        {"a\rb\n\r", V{"a\rb", "\r"}},
        {"\n", V{""}},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(split_lines(in), out) << testing::PrintToString(std::string(in));
}

TEST(OutputText, TrimsUnicodeWhiteSpaceOnly) {
    // ASCII controls 09 to 0D, U+00A0, U+3000 and U+2028 are all removed, while the inner space
    // between x and y stays.
    EXPECT_EQ(trim("\t\v\f\r\n x y \xc2\xa0\xe3\x80\x80\xe2\x80\xa8"), "x y");
    EXPECT_EQ(trim("\xc2\x85\xe2\x80\x8a\xe2\x80\xaf" "a"), "a");
    // A zero-width space is not white space.
    EXPECT_EQ(trim("\xe2\x80\x8b" "a "), "\xe2\x80\x8b" "a");
    EXPECT_EQ(trim_start("  a  "), "a  ");
    EXPECT_EQ(trim_end("  a  "), "  a");
    // Text made only of white space trims to empty.
    EXPECT_EQ(trim(" \xc2\xa0 "), "");
}

}  // namespace

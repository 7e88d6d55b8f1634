// Text rules of the profiler readers: lossy UTF-8, lines, Unicode trimming, u32 decimals.
#include "text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tarnuextra::text;

// Each maximal subpart of an ill-formed sequence becomes one U+FFFD. A truncated lead followed by
// valid continuations counts as one subpart. Bytes that can never continue a valid sequence
// (overlong C0, a surrogate after ED, F4 above the range) each get their own replacement, giving
// two, three or four.
TEST(ProfilerText, InvalidUtf8BecomesOneReplacementPerMaximalSubpart) {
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

// A final newline ends the last line without adding an empty one. Only a "\r" directly before "\n"
// is dropped, so "a\rb\n\r" keeps "a\rb" and a lone "\r".
TEST(ProfilerText, SplitsLinesAtNewlineWithAnOptionalCarriageReturn) {
    using V = std::vector<std::string_view>;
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

// Trimming removes Unicode White_Space, such as no-break space, ideographic space, line separator,
// NEL, hair space and narrow no-break space, not only ASCII blanks.
TEST(ProfilerText, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim("\t\v\f\r\n x y \xc2\xa0\xe3\x80\x80\xe2\x80\xa8"), "x y");
    EXPECT_EQ(trim("\xc2\x85\xe2\x80\x8a\xe2\x80\xaf" "a"), "a");
    // A zero-width space is not white space.
    EXPECT_EQ(trim("\xe2\x80\x8b" "a "), "\xe2\x80\x8b" "a");
    EXPECT_EQ(trim_start("  a  "), "a  ");
    EXPECT_EQ(trim_end("  a  "), "  a");
    // Text made only of white space trims to empty.
    EXPECT_EQ(trim(" \xc2\xa0 "), "");
}

// The parser accepts one optional leading '+' and any number of leading zeros while the value fits
// in 32 bits. Overflow, '-', blanks, a decimal point, a bare or doubled '+', and non-ASCII digits
// all give 0, the same as the text "0".
TEST(ProfilerText, UnsignedDecimalOrZero) {
    const std::pair<std::string_view, std::uint32_t> cases[] = {
        {"80", 80},         {"+80", 80}, {"007", 7},  {"4294967295", 4294967295u}, {"00004294967295", 4294967295u},
        {"4294967296", 0},  {"", 0},     {" 5", 0},   {"5 ", 0},                    {"-1", 0},
        {"2.4", 0},         {"+", 0},    {"++1", 0},  {"\xd9\xa3", 0},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(parse_u32_or_zero(in), out) << in;
}

}  // namespace

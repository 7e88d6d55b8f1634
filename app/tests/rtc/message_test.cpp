/*
 * Tests reading and writing signalling messages. A table of texts that read_message must accept or
 * refuse covers the type tag, required and optional fields, numeric ranges, SDP kinds, trailing
 * input, nesting depth and a positional array form. Further tests check the fields read,
 * message_from and message_to, the equality of null and absent optionals, and the fixed member
 * order and null-filling of write_message, including a write-then-read round trip.
 */
#include "message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnu::rtc {
namespace {

struct ReadCase {
    const char* name;
    std::string text;
    bool accepted;
};

// The members of a complete ice message after its tag, ending with the object's closing brace.
// Cases prepend "{" and a tag or other members.
const std::string ice_tail = R"("to":"me","from":"peer","mode":"x","candidate":{"candidate":"c"}})";

std::string nested(int depth) {
    // The message object is level 1; the extra member nests arrays below it.
    std::string s = R"({"type":"newIceCandidate",)" + ice_tail.substr(0, ice_tail.size() - 1) + R"(,"extra":)";
    for (int i = 1; i < depth; ++i) s += '[';
    for (int i = 1; i < depth; ++i) s += ']';
    return s + "}";
}

// Runs AcceptsOrRefuses once per ReadCase in the table.
class ReadTable : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadTable, AcceptsOrRefuses) {
    const auto& c = GetParam();
    auto m = read_message(c.text);
    // On refusal, the reader's error text is added to the failure output.
    EXPECT_EQ(m.has_value(), c.accepted) << c.text << (m ? "" : " -> " + m.error());
}

// The tag is case-sensitive, may come last and must not repeat. Unknown keys are ignored even when
// named like another variant's field. sdpMLineIndex must be an integer from 0 to 65535. The SDP
// kinds pranswer, rollback and "Unspecified" read fine. Whitespace may surround the object, but
// nothing else may follow it. Depth 127 passes and 128 fails. The positional form needs five
// elements and a four-element candidate.
INSTANTIATE_TEST_SUITE_P(
    Message, ReadTable,
    testing::Values(
        ReadCase{"plain_ice", R"({"type":"newIceCandidate",)" + ice_tail, true},
        ReadCase{"tag_last", R"({"to":"me","from":"p","mode":"m","sdp":{"type":"offer","sdp":"v=0"},"type":"offer"})", true},
        ReadCase{"capitalised_tag", R"({"type":"Offer","to":"me","from":"p","mode":"m","sdp":{"type":"offer","sdp":""}})", false},
        ReadCase{"tag_not_string", R"({"type":1,)" + ice_tail, false},
        ReadCase{"duplicate_tag", R"({"type":"newIceCandidate","type":"newIceCandidate",)" + ice_tail, false},
        ReadCase{"no_tag", "{" + ice_tail, false},
        ReadCase{"unknown_key_ignored", R"({"type":"newIceCandidate","x":[1,{"y":null}],"sdp":5,)" + ice_tail, true},
        ReadCase{"duplicate_to", R"({"type":"newIceCandidate","to":"a",)" + ice_tail, false},
        ReadCase{"no_mode", R"({"type":"newIceCandidate","to":"me","from":"p","candidate":{"candidate":"c"}})", false},
        ReadCase{"to_number", R"({"type":"newIceCandidate","to":1,"from":"p","mode":"m","candidate":{"candidate":"c"}})", false},
        ReadCase{"to_null", R"({"type":"newIceCandidate","to":null,"from":"p","mode":"m","candidate":{"candidate":"c"}})", false},
        ReadCase{"empty_candidate", R"({"type":"newIceCandidate","to":"","from":"","mode":"m","candidate":{"candidate":""}})", true},
        ReadCase{"mline_max", R"({"type":"newIceCandidate","to":"a","from":"b","mode":"m","candidate":{"candidate":"c","sdpMLineIndex":65535}})", true},
        ReadCase{"mline_65536", R"({"type":"newIceCandidate","to":"a","from":"b","mode":"m","candidate":{"candidate":"c","sdpMLineIndex":65536}})", false},
        ReadCase{"mline_negative", R"({"type":"newIceCandidate","to":"a","from":"b","mode":"m","candidate":{"candidate":"c","sdpMLineIndex":-1}})", false},
        ReadCase{"mline_fraction", R"({"type":"newIceCandidate","to":"a","from":"b","mode":"m","candidate":{"candidate":"c","sdpMLineIndex":1.5}})", false},
        ReadCase{"mid_number", R"({"type":"newIceCandidate","to":"a","from":"b","mode":"m","candidate":{"candidate":"c","sdpMid":0}})", false},
        ReadCase{"pranswer_in_offer", R"({"type":"offer","to":"a","from":"b","mode":"m","sdp":{"type":"pranswer","sdp":""}})", true},
        ReadCase{"rollback", R"({"type":"answer","to":"a","from":"b","mode":"m","sdp":{"type":"rollback","sdp":""}})", true},
        ReadCase{"unspecified", R"({"type":"answer","to":"a","from":"b","mode":"m","sdp":{"type":"Unspecified","sdp":""}})", true},
        ReadCase{"sdp_kind_lowercase_unspecified", R"({"type":"answer","to":"a","from":"b","mode":"m","sdp":{"type":"unspecified","sdp":""}})", false},
        ReadCase{"sdp_without_text", R"({"type":"answer","to":"a","from":"b","mode":"m","sdp":{"type":"answer"}})", false},
        ReadCase{"double_encoded", R"("{\"type\":\"newIceCandidate\"}")", false},
        ReadCase{"trailing_whitespace", " \t\n{\"type\":\"newIceCandidate\"," + ice_tail + " \r\n", true},
        ReadCase{"second_object", R"({"type":"newIceCandidate",)" + ice_tail + "{}", false},
        ReadCase{"trailing_garbage", R"({"type":"newIceCandidate",)" + ice_tail + "x", false},
        ReadCase{"not_json", "offer", false},
        ReadCase{"depth_127", nested(127), true},
        ReadCase{"depth_128", nested(128), false},
        ReadCase{"positional", R"(["newIceCandidate","me","peer","m",["c",null,0,null]])", true},
        ReadCase{"positional_description", R"(["answer","me","peer","m",["answer","v=0"]])", true},
        ReadCase{"positional_short", R"(["newIceCandidate","me","peer","m"])", false},
        ReadCase{"positional_candidate_short", R"(["newIceCandidate","me","peer","m",["c",null,0]])", false}),
    [](const testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

// Members may come in any order. A null sdpMid and an absent usernameFragment both read as
// nullopt.
TEST(Message, ReadsFieldsAndTarget) {
    auto m = read_message(R"({"mode":"x","to":"me","candidate":{"sdpMid":null,"candidate":"a b","sdpMLineIndex":3},"from":"peer","type":"newIceCandidate"})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(message_from(*m), "peer");
    EXPECT_EQ(message_to(*m), "me");
    const auto& c = std::get<Ice>(*m).payload.candidate;
    EXPECT_EQ(c.candidate, "a b");
    EXPECT_EQ(c.sdp_mid, std::nullopt);
    EXPECT_EQ(c.sdp_mline_index, 3);
    EXPECT_EQ(c.username_fragment, std::nullopt);
}

// A null optional and an absent one read as the same message.
TEST(Message, NullAndAbsentOptionalsReadAlike) {
    auto a = read_message(R"({"type":"newIceCandidate","to":"a","from":"b","mode":"m","candidate":{"candidate":"c","sdpMid":null}})");
    auto b = read_message(R"({"type":"newIceCandidate","to":"a","from":"b","mode":"m","candidate":{"candidate":"c"}})");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
}

// Unknown members are dropped. Output follows type, to, from, mode, candidate. Missing optionals
// are written as null, and escapes in the text are kept.
TEST(Message, WritesFixedOrderWithNulls) {
    auto m = read_message(R"({"junk":1,"candidate":{"usernameFragment":"u","candidate":"c\"\n"},"mode":"m","from":"b","to":"a","type":"newIceCandidate"})");
    ASSERT_TRUE(m);
    EXPECT_EQ(write_message(*m),
              R"({"type":"newIceCandidate","to":"a","from":"b","mode":"m","candidate":{"candidate":"c\"\n","sdpMid":null,"sdpMLineIndex":null,"usernameFragment":"u"}})");
}

// Written form in fixed order. Reading it back yields an equal message.
TEST(Message, WritesAnswer) {
    Message m = Answer{{"peer", "me", "browser", {SdpType::answer, "v=0\r\n"}}};
    EXPECT_EQ(write_message(m), R"({"type":"answer","to":"peer","from":"me","mode":"browser","sdp":{"type":"answer","sdp":"v=0\r\n"}})");
    auto back = read_message(write_message(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
}

}  // namespace
}  // namespace tarnu::rtc

// Text rules of the system profiler readers: UTF-8 decoding with U+FFFD replacement,
// line splitting, trimming of Unicode white space, unsigned 32-bit decimals. Pure
// functions: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnuextra::text {

// Valid UTF-8 kept as is; each maximal invalid subsequence becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Lines end at "\n" (a "\r" right before it goes too); a last line without "\n" is a
// line; a final "\n" starts no empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// White space is Unicode's White_Space property. `text` must be valid UTF-8.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// An optional "+" and one or more ASCII digits, at most 4294967295; anything else is 0.
std::uint32_t parse_u32_or_zero(std::string_view text);

}  // namespace tarnuextra::text

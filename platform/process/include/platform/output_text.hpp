// A child's output as text: UTF-8 decoding with U+FFFD replacement, lines, Unicode
// white space. Pure functions: any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::process {

// Valid UTF-8 kept as is; each maximal ill-formed subsequence becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Lines end at "\n" (a "\r" right before it goes too; a lone "\r" stays); a last line
// without "\n" is a line; a final "\n" starts no empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// Byte length of the Unicode white-space character (White_Space property) at text[i],
// or 0 if there is none there. `text` must be valid UTF-8.
std::size_t white_space_at(std::string_view text, std::size_t i);

// Without the white space at the start, the end, or both. `text` must be valid UTF-8.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

}  // namespace platform::process

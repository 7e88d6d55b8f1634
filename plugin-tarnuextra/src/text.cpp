/*
 * Works on raw bytes and UTF-8 text without any locale. decode_utf8_lossy walks the input with
 * sequence_length, copying each valid sequence and putting one replacement in place of each
 * invalid run. The trims decode one code point at a time with first_code_point and test it with
 * is_white_space, so they rely on input that is already valid, as the decoder's output is.
 * split_lines and parse_u32_or_zero work byte by byte; split_lines returns views into the caller's
 * text.
 */
#include "text.hpp"

#include <limits>

namespace tarnuextra::text {

namespace {

// Appended once for each invalid run reported by sequence_length.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Continuation bytes have the bit pattern 10xxxxxx.
bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the valid sequence that starts at bytes[i], or the length of its maximal
// invalid prefix as a negative number (at least 1 byte).
int sequence_length(std::string_view bytes, std::size_t i) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) return 1;
    int need = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // Lead bytes C0, C1 and F5 to FF, and a stray continuation byte, reach the final else and
    // count as a one-byte invalid run.
    if (lead >= 0xC2 && lead <= 0xDF) need = 1;
    else if (lead == 0xE0) need = 2, low = 0xA0;
    else if (lead == 0xED) need = 2, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF) need = 2;
    else if (lead == 0xF0) need = 3, low = 0x90;
    else if (lead == 0xF4) need = 3, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3) need = 3;
    else return -1;
    for (int k = 1; k <= need; ++k) {
        // A sequence cut off by the end of input: the k bytes read so far, lead included, form the
        // invalid prefix, e.g. E2 82 at the end gives -2.
        if (i + k >= bytes.size()) return -k;
        const auto b = static_cast<unsigned char>(bytes[i + k]);
        const bool ok = k == 1 ? (b >= low && b <= high) : continuation(b);
        // The offending byte is not consumed, so it starts the next sequence; e.g. E2 41 gives -1,
        // then 'A' is copied as itself.
        if (!ok) return -k;
    }
    return need + 1;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point at the start of valid UTF-8 `s`, and its length in bytes.
std::pair<char32_t, std::size_t> first_code_point(std::string_view s) {
    const auto lead = static_cast<unsigned char>(s[0]);
    // The length is taken from the lead byte alone, which is only correct because the input is
    // already valid UTF-8.
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (len > s.size()) return {U'\uFFFD', 1};
    // 0x7F >> len keeps the lead byte's payload bits: the mask is 0x1F for len 2, 0x0F for len 3
    // and 0x07 for len 4.
    char32_t c = len == 1 ? lead : lead & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
    return {c, len};
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    // Valid input comes out the same length; a one-byte invalid run grows into a three-byte
    // replacement.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const int n = sequence_length(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out.append(replacement);
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

// The views point into `text`, so its buffer must outlive the result; empty input gives no lines,
// and "a\n\nb" gives "a", "", "b".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        if (nl == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        auto line = text.substr(0, nl);
        // Only one carriage return, and only one directly before the newline, is dropped; a "\r"
        // anywhere else stays in the line.
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string_view trim_start(std::string_view text) {
    while (!text.empty()) {
        const auto [c, len] = first_code_point(text);
        if (!is_white_space(c)) break;
        text.remove_prefix(len);
    }
    return text;
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        // Back up to the lead byte of the last code point.
        std::size_t start = text.size() - 1;
        while (start > 0 && continuation(static_cast<unsigned char>(text[start]))) --start;
        const auto [c, len] = first_code_point(text.substr(start));
        if (!is_white_space(c)) break;
        // Drops the whole last code point, however many bytes it has.
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::uint32_t parse_u32_or_zero(std::string_view text) {
    // Only one plus is dropped, so "++1" gives 0; a minus sign is never accepted.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return 0;
    // A 64-bit accumulator checked after every digit cannot overflow: the largest value it ever
    // holds is 4294967295 * 10 + 9.
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Leading zeros keep the value at 0, so any number of them passes, e.g. "00004294967295"
        // gives 4294967295.
        if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace tarnuextra::text

/*
 * Turns a child's raw output into text. The lossy decoder emits only valid UTF-8, which
 * white_space_at and the trim functions require as input. split_lines and the trims return views
 * into their argument, so that text must outlive the results.
 */
#include "platform/output_text.hpp"

namespace platform::process {

std::string decode_utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char b = at(i);
        // A whole run of ASCII bytes is copied with one append.
        if (b < 0x80) {
            size_t end = i + 1;
            while (end < bytes.size() && at(end) < 0x80) ++end;
            out.append(bytes.substr(i, end - i));
            i = end;
            continue;
        }
        // Well-formed sequences per Unicode table 3-7: the second byte's range depends on the first.
        int need = 0;
        unsigned char lo = 0x80, hi = 0xbf;
        // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF leave need at 0: the loop below does nothing, j
        // becomes i+1, and each such byte yields one U+FFFD.
        if (b >= 0xc2 && b <= 0xdf) need = 1;
        else if (b == 0xe0) need = 2, lo = 0xa0;
        else if ((b >= 0xe1 && b <= 0xec) || b == 0xee || b == 0xef) need = 2;
        else if (b == 0xed) need = 2, hi = 0x9f;
        else if (b == 0xf0) need = 3, lo = 0x90;
        else if (b >= 0xf1 && b <= 0xf3) need = 3;
        else if (b == 0xf4) need = 3, hi = 0x8f;
        size_t j = i + 1;
        int got = 0;
        while (got < need && j < bytes.size()) {
            const unsigned char c = at(j);
            // Only the first continuation byte has the narrowed range. For example E0 requires A0
            // to BF, which excludes overlong forms, and ED stops at 9F, which excludes surrogates.
            const unsigned char l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xbf;
            if (c < l || c > h) break;
            ++j;
            ++got;
        }
        if (need > 0 && got == need) out.append(bytes.substr(i, j - i));
        else out.append(replacement);  // one U+FFFD per maximal ill-formed subpart
        // On failure, only the lead byte and the continuation bytes already accepted are consumed.
        // For example, for "E2 80 73", E2 80 become one U+FFFD and 0x73 is decoded on the next
        // round.
        i = j;
    }
    return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, end - start);
        // Only one "\r" directly before the "\n" is removed.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // A final "\n" moves start to text.size(), so the loop ends without adding an empty line.
        start = end + 1;
    }
    return lines;
}

std::size_t white_space_at(std::string_view s, std::size_t i) {
    const unsigned c0 = static_cast<unsigned char>(s[i]);
    // These are tab, line feed, vertical tab, form feed and carriage return, plus space.
    if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0d)) return 1;
    // Continuation bytes and the never-valid leads C0 and C1 cannot begin white space.
    if (c0 < 0xc2) return 0;
    // A read past the end yields 0, which matches none of the byte checks below.
    const auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    // These two sequences are U+0085 and U+00A0.
    if (c0 == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
    if (c0 == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;  // U+1680
    if (c0 == 0xe2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8a) || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf))
        return 3;                                                // U+2000-200A, 2028, 2029, 202F
    if (c0 == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;  // U+205F
    if (c0 == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

std::string_view trim_start(std::string_view text) {
    while (!text.empty()) {
        const std::size_t w = white_space_at(text, 0);
        if (w == 0) break;
        text.remove_prefix(w);
    }
    return text;
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        // The last character starts at the last byte that is not a continuation byte.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const std::size_t w = white_space_at(text, start);
        // Trimming stops unless a white-space character ends exactly at the end of the text.
        if (w == 0 || start + w != text.size()) break;
        text.remove_suffix(w);
    }
    return text;
}

// The start is trimmed first, so text that is all white space is already empty before trim_end
// runs.
std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace platform::process

// Guards for page input: nesting scan, origin, bounded echoes, rate-limited warnings.
#include "page_input.hpp"

#include "shell/log.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

namespace shell::detail {

// Keeps one unsigned counter and returns as soon as it first passes `limit`, so with limit 2 the
// text "[[[" returns true at its third bracket; an unterminated string swallows the rest of the
// text, and brackets inside it never count.
bool nested_deeper_than(std::string_view json, std::size_t limit) noexcept {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (in_string) {
            // Skipping the next byte keeps `\"` from closing the string; a backslash as the last
            // byte pushes `i` past the end and the loop stops.
            if (c == '\\') ++i;  // the escaped character cannot end the string
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::string origin_of(std::string_view url) {
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return "(unparsable URL)";
    if (!parsed->has_authority() || parsed->encoded_host().empty()) return "(no origin)";
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return s;
    };
    std::string out = lower(std::string(parsed->scheme()));
    out += "://";
    out += lower(std::string(parsed->encoded_host_and_port()));
    return out;
}

// `text[cut]` exists because size > max. Example: bytes 'a', 0xC3, 0xA9 with max 2: byte 2 is a
// continuation byte, so cut backs up to 1 and the result is "a…".
std::string bounded(std::string_view text, std::size_t max) {
    if (text.size() <= max) return std::string(text);
    std::size_t cut = max;
    // Step back over continuation bytes so a multi-byte character is never split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::string out(text.substr(0, cut));
    // The ellipsis is three bytes, so a cut result can be up to `max` + 3 bytes long.
    out += "\xE2\x80\xA6";
    return out;
}

// Fixed one-second windows, not a sliding one; `window_start` begins at the clock's epoch, so the
// first call always opens a fresh window.
void warn_page_call(std::string_view origin, std::string_view what) noexcept {
    using clock = std::chrono::steady_clock;
    constexpr int per_second = 5;
    static std::mutex mutex;
    static clock::time_point window_start;
    static int in_window = 0;
    static std::size_t dropped = 0;
    std::size_t dropped_before = 0;
    {
        std::lock_guard lock(mutex);
        const auto now = clock::now();
        if (now - window_start >= std::chrono::seconds(1)) {
            window_start = now;
            in_window = 0;
        }
        // The sixth call in one window is only counted; the count carries over windows until some
        // line gets through.
        if (in_window >= per_second) {
            ++dropped;
            return;
        }
        ++in_window;
        // Taking and zeroing the count under the lock means each dropped line is reported once, by
        // exactly one caller.
        dropped_before = std::exchange(dropped, 0);
    }
    // Logging happens after the lock is released, so a slow sink never holds up other callers'
    // rate check.
    if (dropped_before == 0) log::warn("shell", "page {}: {}", origin, what);
    else log::warn("shell", "page {}: {} ({} similar lines dropped)", origin, what, dropped_before);
}

}  // namespace shell::detail

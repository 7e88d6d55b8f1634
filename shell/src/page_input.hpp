// Guards for what a page sends before the shell reads it: a nesting scan of the raw
// JSON text, the page's origin for log lines (never its path, query or fragment),
// bounded echoes of page-chosen names, and a rate-limited warn line. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shell::detail {

// Deepest nesting of arrays and objects a call may carry. Deeper bodies are refused
// before parsing, so nothing downstream (copies, dumps, conversions) can recurse deeper.
inline constexpr std::size_t max_call_depth = 512;
// Longest page-chosen name (a command) that a refusal or log line repeats.
inline constexpr std::size_t max_echoed_name = 100;

// True if `json` nests arrays/objects deeper than `limit` (strings are skipped, so
// brackets inside them do not count). Linear and non-recursive; text need not be valid.
bool nested_deeper_than(std::string_view json, std::size_t limit) noexcept;

// "scheme://host[:port]" of `url`, lower-cased scheme and host; "(no origin)" when
// the URL has no host (about:blank, data:) and "(unparsable URL)" when it cannot be read.
std::string origin_of(std::string_view url);

// `text` if it is at most `max` bytes, else its first bytes up to a UTF-8 boundary and "…".
std::string bounded(std::string_view text, std::size_t max = max_echoed_name);

// One warn line (target "shell") about a page's malformed or refused call. At most a
// few lines per second reach the log; the next line that gets through says how many
// were dropped, so a page that floods the bridge cannot flood the log.
void warn_page_call(std::string_view origin, std::string_view what) noexcept;

}  // namespace shell::detail

// The update feed: the endpoint's placeholders, the two JSON forms of a release,
// the publication date in the form pages are given, and version precedence.
// Pure functions; any thread.
#pragma once

#include "shell/context.hpp"

#include <nlohmann/json.hpp>

#include <compare>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace shell::plugins::updater {

// What the endpoint's placeholders are filled with.
struct FeedTarget {
    std::string os = "linux";
    std::string arch;                   // "x86_64", "aarch64", ...
    std::optional<std::string> custom;  // a target the page asked for, in place of the os
};

// The processor architecture of this build, in the feed's spelling.
std::string this_arch();

// Fills {{target}}, {{current_version}} and {{arch}} (literal or percent-encoded braces).
std::string fill_endpoint(std::string_view endpoint, const FeedTarget& target, const Semver& current);

struct Release {
    Semver version;
    std::optional<std::string> notes;
    std::optional<std::string> date;  // the publication date as pages are given it
    std::string url;
    std::string signature;
    nlohmann::json raw;  // the whole document
};

// Parses a feed answer (a 2xx body) for `target`; the whole document is checked first.
std::expected<Release, std::string> parse_release(std::string_view body, const FeedTarget& target);

// RFC 3339 in, "2020-06-22 19:25:57.0 +00:00:00" out; nullopt if not RFC 3339.
std::optional<std::string> display_date(std::string_view rfc3339);

// Semantic Versioning precedence (build metadata ignored).
std::strong_ordering precedence(const Semver& a, const Semver& b);

}  // namespace shell::plugins::updater

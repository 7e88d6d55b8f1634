// URL patterns and label wildcards: compiled once when the tables are built, then
// matched without allocating. Pure; any thread.
#include "shell/access_control.hpp"

#include "ascii.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>

namespace shell::acl {

namespace {

using detail::lower;

bool equal(std::string_view a, std::string_view b, bool ignore_case) noexcept {
    return ignore_case ? detail::iequal(a, b) : a == b;
}

// A linear search that ignores case when asked. An empty needle is found at 0.
std::size_t find(std::string_view haystack, std::string_view needle, bool ignore_case) noexcept {
    if (!ignore_case) return haystack.find(needle);
    if (needle.size() > haystack.size()) return std::string_view::npos;
    for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i)
        if (equal(haystack.substr(i, needle.size()), needle, true)) return i;
    return std::string_view::npos;
}

std::string_view default_port(std::string_view scheme) noexcept {
    if (equal(scheme, "http", true) || equal(scheme, "ws", true)) return "80";
    if (equal(scheme, "https", true) || equal(scheme, "wss", true)) return "443";
    return {};
}

// Only lowercase letters are accepted, because compile checks the lowered pattern text.
bool is_scheme_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}
// '*' is allowed for wildcards. ':' and brackets are not, so a pattern host cannot contain them.
bool is_host_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '*';
}
// A ':' followed by one of these characters would start a named group, which plain_text refuses.
// ":8080" in a path passes, because a digit is not a name start.
bool is_name_start(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

// Splits a component's pattern text at each "*".
UrlPattern::Component component(std::string_view text) {
    // Examples: "a*b*c" gives pieces "a", "b", "c"; "*" gives "", ""; "" gives one empty piece,
    // which matches only an empty value. A default-constructed Component has no pieces and matches
    // anything.
    UrlPattern::Component c;
    std::size_t start = 0;
    for (std::size_t star; (star = text.find('*', start)) != std::string_view::npos; start = star + 1)
        c.pieces.emplace_back(text.substr(start, star - start));
    c.pieces.emplace_back(text.substr(start));
    return c;
}

std::unexpected<std::string> bad_pattern(std::string_view text, std::string_view why) {
    return std::unexpected("URL pattern \"" + std::string(text) + "\" does not compile: " + std::string(why));
}

// Named groups, regular expressions, groups and modifiers are not part of the
// patterns we accept; refusing them keeps a pattern from meaning more than it says.
bool plain_text(std::string_view text) noexcept {
    // '*' passes as a wildcard, while the listed characters mark URL-pattern syntax that is
    // refused.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(' || c == ')' || c == '{' || c == '}' || c == '\\' || c == '+') return false;
        if (c == ':' && i + 1 < text.size() && is_name_start(text[i + 1])) return false;
    }
    return true;
}

}  // namespace

// Returns nullopt for text that is not an absolute URI. Host and port are read only when there is
// an authority; otherwise they stay empty. A port equal to the scheme's default is cleared.
std::optional<UrlParts> UrlParts::parse(std::string_view url) noexcept {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return std::nullopt;
    const auto& u = *parsed;
    UrlParts parts;
    parts.scheme = u.scheme();
    if (u.has_authority()) {
        parts.host = u.encoded_host();
        // Boost.URL 1.81 reads "host:80x/" as port "80" and path "x/".
        if (!u.encoded_path().empty() && !u.encoded_path().starts_with('/')) return std::nullopt;
        // A canonical URL spells its host without escapes.
        if (parts.host.find('%') != std::string_view::npos) return std::nullopt;
        parts.port = u.port();
        if (parts.port == default_port(parts.scheme)) parts.port = {};
    }
    parts.path = u.encoded_path();
    parts.query = u.encoded_query();
    parts.fragment = u.encoded_fragment();
    return parts;
}

// Example: pattern "a*c" has pieces "a" and "c". Against "abbc", the prefix "a" and suffix "c"
// match and nothing sits between them, so it matches. The length check stops the two fixed ends
// from overlapping: "ab*ba" against "aba" fails, since 3 < 4.
bool UrlPattern::Component::matches(std::string_view value, bool ignore_case) const noexcept {
    if (pieces.empty()) return true;
    const std::string_view first = pieces.front();
    if (pieces.size() == 1) return equal(value, first, ignore_case);
    const std::string_view last = pieces.back();
    if (value.size() < first.size() + last.size()) return false;
    if (!equal(value.substr(0, first.size()), first, ignore_case)) return false;
    if (!equal(value.substr(value.size() - last.size()), last, ignore_case)) return false;
    value = value.substr(first.size(), value.size() - first.size() - last.size());
    // Between the fixed ends every piece may sit anywhere after the previous one:
    // taking the leftmost place each time never loses a match.
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        const auto at = find(value, pieces[i], ignore_case);
        if (at == std::string_view::npos) return false;
        value = value.substr(at + pieces[i].size());
    }
    return true;
}

// Scheme and authority are taken from the lowered text and matched ignoring case. Path, query and
// fragment are taken from the original text, at the same offsets because lowering is byte for
// byte, and are matched exactly.
std::expected<UrlPattern, std::string> UrlPattern::compile(std::string_view text) {
    UrlPattern p;
    p.m_text = std::string(text);
    const std::string lowered = detail::lowered(text);

    const auto sep = lowered.find("://");
    if (sep == std::string::npos || sep == 0) return bad_pattern(text, "no scheme and host");
    const std::string_view scheme = std::string_view(lowered).substr(0, sep);
    if (scheme != "*" && !std::ranges::all_of(scheme, is_scheme_char)) return bad_pattern(text, "invalid scheme");
    p.m_scheme = component(scheme);

    std::string_view rest = std::string_view(text).substr(sep + 3);
    const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string authority(std::string_view(lowered).substr(sep + 3, authority_end));
    rest = rest.substr(authority_end);

    // The authority splits at its first colon. A pattern with no port leaves m_port unset, so it
    // matches any port.
    std::string_view host = authority, port;
    if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
        if (port != "*" && (port.empty() || !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })))
            return bad_pattern(text, "invalid port");
        // A port equal to the scheme's default becomes an empty piece, which matches the blank
        // port that UrlParts::parse gives for that default.
        p.m_port = component(port == default_port(scheme) ? std::string_view() : port);
    }
    if (host.empty()) return bad_pattern(text, "no host");
    if (!std::ranges::all_of(host, is_host_char)) return bad_pattern(text, "invalid host");
    p.m_host = component(host);

    std::string_view path = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
    rest = rest.substr(path.size());
    std::string_view query, fragment;
    bool has_query = false, has_fragment = false;
    if (rest.starts_with('?')) {
        has_query = true;
        query = rest.substr(1, std::min(rest.find('#'), rest.size()) - 1);
        rest = rest.substr(query.size() + 1);
    }
    if (rest.starts_with('#')) {
        has_fragment = true;
        fragment = rest.substr(1);
    }
    if (!plain_text(path) || !plain_text(query) || !plain_text(fragment))
        return bad_pattern(text, "only literal text and \"*\" are supported");
    if (path.size() > 1) p.m_path = component(path);
    if (has_query) p.m_query = component(query);
    if (has_fragment) p.m_fragment = component(fragment);
    return p;
}

// Scheme and host ignore case, since the pattern was lowered. Port, path, query and fragment must
// match exactly.
bool UrlPattern::matches(const UrlParts& url) const noexcept {
    return m_scheme.matches(url.scheme, true) && m_host.matches(url.host, true) && m_port.matches(url.port, false) &&
           m_path.matches(url.path, false) && m_query.matches(url.query, false) &&
           m_fragment.matches(url.fragment, false);
}

bool UrlPattern::matches(std::string_view url) const noexcept {
    const auto parts = UrlParts::parse(url);
    return parts && matches(*parts);
}

// ---- Glob ----

namespace {

// The class starting at p[at] == '['; `end` is set past its ']'. Compile made sure it closes.
bool class_matches(std::string_view p, std::size_t at, char c, std::size_t& end) noexcept {
    // Examples: "[a-c]" matches 'b'; "[!0-9]" matches any non-digit. A ']' right after "[" or "[!"
    // is taken literally. A '-' followed by ']' is literal, so "[a-]" matches 'a' or '-'.
    std::size_t i = at + 1;
    const bool negate = i < p.size() && p[i] == '!';
    if (negate) ++i;
    bool hit = false;
    const std::size_t first = i;
    for (; i < p.size() && (p[i] != ']' || i == first); ++i) {
        if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
            hit = hit || (p[i] <= c && c <= p[i + 2]);
            i += 2;
        } else {
            hit = hit || p[i] == c;
        }
    }
    end = i + 1;
    return hit != negate;
}

}  // namespace

// Only checks that every '[' closes, using the same leading-']' rule as class_matches, then stores
// the text. Jumping i to the closing ']' keeps a '[' inside a class from being taken as a new
// class.
std::expected<Glob, std::string> Glob::compile(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '[') continue;
        std::size_t j = i + 1;
        if (j < text.size() && text[j] == '!') ++j;
        if (j < text.size() && text[j] == ']') ++j;  // a leading ']' stands for itself
        j = text.find(']', j);
        if (j == std::string_view::npos)
            return std::unexpected("window pattern \"" + std::string(text) + "\" does not compile: unclosed '['");
        i = j;
    }
    Glob g;
    g.m_text = std::string(text);
    return g;
}

// '*', '?' and bracket classes are special, and there is no escape. On a mismatch, matching
// backtracks only to the most recent '*'. Example: "main-*" against "main-2": '*' is recorded at
// si 5, the rest of the pattern is empty, and the trailing-star loop accepts.
bool Glob::matches(std::string_view s) const noexcept {
    const std::string_view p = m_text;
    std::size_t pi = 0, si = 0, star = std::string_view::npos, star_si = 0;
    while (si < s.size()) {
        if (pi < p.size()) {
            const char c = p[pi];
            if (c == '*') {
                star = ++pi;
                star_si = si;
                continue;
            }
            std::size_t next = pi + 1;
            if (c == '?' || (c == '[' ? class_matches(p, pi, s[si], next) : c == s[si])) {
                pi = next;
                ++si;
                continue;
            }
        }
        // Let the last "*" take one more character and try again from there.
        if (star == std::string_view::npos) return false;
        pi = star;
        si = ++star_si;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

}  // namespace shell::acl

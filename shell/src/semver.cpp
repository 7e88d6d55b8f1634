// Semantic Versioning 2.0.0: strict parse and text form. Pure functions, any thread.
#include "shell/context.hpp"

#include <charconv>

namespace shell {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric core part: digits only, no leading zero, fits in 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
    // "0" passes but "01" does not; an empty part (as in "1..2") is refused.
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    for (char c : s)
        if (!is_digit(c)) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // `ec` catches parts above 2^64-1, such as "18446744073709551616", which from_chars reports as
    // out of range.
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-]. Pre-release identifiers that
// are all digits must not have a leading zero; build identifiers may.
bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
    // An empty tail refuses "1.0.0-" and "1.0.0+".
    if (s.empty()) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        // With no further dot the identifier runs to the end of the string.
        std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Catches "a..b" and a leading or trailing dot.
        if (id.empty()) return false;
        bool all_digits = true;
        for (char c : id) {
            if (!is_ident_char(c)) return false;
            all_digits = all_digits && is_digit(c);
        }
        // Pre-release "01" is refused, while "0a" (not all digits) and build "001" (flag off)
        // pass.
        if (numeric_no_leading_zero && all_digits && id.size() > 1 && id[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

// The build is split off at the first '+' before the pre-release is sought, so "1.0.0+a-b" keeps
// "a-b" as build, and "1.0.0-rc-1" gets pre-release "rc-1" from the first '-'.
std::optional<Semver> parse_semver(std::string_view text) {
    Semver v;
    std::string_view core = text;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        std::string_view build = core.substr(plus + 1);
        if (!valid_identifiers(build, false)) return std::nullopt;
        v.build = std::string(build);
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        std::string_view pre = core.substr(dash + 1);
        if (!valid_identifiers(pre, true)) return std::nullopt;
        v.pre = std::string(pre);
        core = core.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t dot = core.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;  // exactly two dots
        auto n = parse_number(core.substr(0, dot));
        if (!n) return std::nullopt;
        *parts[i] = *n;
        // After the patch nothing is left to read.
        core = i < 2 ? core.substr(dot + 1) : std::string_view{};
    }
    return v;
}

// Empty pre-release and build are left out, so parsing the result gives back the same fields.
std::string Semver::to_string() const {
    std::string s = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    if (!pre.empty()) s += '-' + pre;
    if (!build.empty()) s += '+' + build;
    return s;
}

}  // namespace shell

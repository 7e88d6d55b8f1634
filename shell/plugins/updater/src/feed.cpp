// Update feed: endpoint placeholders, the dynamic and static release forms, dates
// and version precedence.
#include "feed.hpp"

#include "shell/arch.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <tuple>

namespace shell::plugins::updater {

namespace {

using nlohmann::json;

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    // The next search starts after the inserted text, so a value that itself contains the
    // placeholder is not expanded again and the loop ends.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// Both the literal form and the percent-encoded one a URL library may have produced.
void fill(std::string& url, std::string_view name, std::string_view value) {
    // The format string yields "{{name}}", for example "{{arch}}", because each doubled brace
    // stands for one literal brace.
    replace_all(url, fmt::format("{{{{{}}}}}", name), value);
    // Both letter cases of the escaped braces are tried, since either may appear for the same
    // characters.
    for (auto [open, close] : {std::pair{"%7B%7B", "%7D%7D"}, std::pair{"%7b%7b", "%7d%7d"}})
        replace_all(url, fmt::format("{}{}{}", open, name, close), value);
}

// A page's own target goes into the feed URL as data: everything but the unreserved
// characters is escaped, so it cannot add query parameters or change the path.
std::string percent_encode_component(std::string_view text) {
    std::string out;
    // Example: "linux x" becomes "linux%20x", and "a&b=c" becomes "a%26b%3Dc".
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved)
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Escapes only what would end or split a query value or be read as a space ('+', space, '%', '&',
// '#', control bytes); other bytes, including '.', '-' and '/', pass through, so "1.2.0+build"
// becomes "1.2.0%2Bbuild".
std::string percent_encode_version(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '+' || c < 0x20 || c == 0x7f || c == '%' || c == '&' || c == '#' || c == ' ')
            out += fmt::format("%{:02X}", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// Fixed-width decimal field of `text` at `pos`; nullopt if not all digits.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t width) {
    // A field that runs past the end is refused before any character is read, so callers may index
    // up to pos + width - 1 once this succeeds.
    if (pos + width > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        // Example: digits("2020-06-22", 5, 2) reads '0' then '6' and gives 6.
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in(int y, int m) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `m` must be 1 to 12; display_date checks the month range before calling, because the `||`
    // chain stops early.
    return m == 2 && leap(y) ? 29 : days[static_cast<std::size_t>(m - 1)];
}

std::expected<std::optional<std::string>, std::string> optional_text(const json& doc, const char* key) {
    const auto it = doc.find(key);
    // A missing key and a JSON null both mean "not given"; only a present value of another type is
    // an error.
    if (it == doc.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return std::unexpected(fmt::format("the update feed's `{}` is not a text", key));
    return std::optional<std::string>(it->get<std::string>());
}

// url and signature of one release entry (the document itself, or a platform entry).
std::expected<std::pair<std::string, std::string>, std::string> artifact(const json& entry, std::string_view where) {
    // Both fields must be strings; one missing field or a value of another type refuses the entry.
    if (!entry.is_object()) return std::unexpected(fmt::format("the update feed's {} is not an object", where));
    const auto url = entry.find("url");
    const auto sig = entry.find("signature");
    if (url == entry.end() || !url->is_string())
        return std::unexpected(fmt::format("the update feed's {} has no `url`", where));
    if (sig == entry.end() || !sig->is_string())
        return std::unexpected(fmt::format("the update feed's {} has no `signature`", where));
    return std::pair{url->get<std::string>(), sig->get<std::string>()};
}

}  // namespace

std::string this_arch() { return arch_name(); }

std::string fill_endpoint(std::string_view endpoint, const FeedTarget& target, const Semver& current) {
    std::string url(endpoint);
    // The version is filled first, then the target and the arch; the arch is inserted without
    // escaping.
    fill(url, "current_version", percent_encode_version(current.to_string()));
    // A custom target takes the place of the os, so {{target}} becomes "linux-x86_64-custom"
    // instead of "linux".
    fill(url, "target", percent_encode_component(target.custom.value_or(target.os)));
    fill(url, "arch", target.arch);
    return url;
}

std::optional<std::string> display_date(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
    const auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    const auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    // Each digits call has already proved the text is at least 19 characters long, so s[4] to
    // s[16] can be indexed here.
    if (!year || !month || !day || !hour || !minute || !second || s[4] != '-' || s[7] != '-' ||
        (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    // Checked only after the fields are known to be digits; day 29 of month 2 passes in 2024 but
    // not in 2023.
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in(*year, *month) || *hour > 23 || *minute > 59 ||
        *second > 59)
        return std::nullopt;
    std::size_t pos = 19;
    std::string fraction;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits past the ninth are read but dropped, so the value is truncated to
            // nanoseconds.
            if (fraction.size() < 9) fraction += s[pos];
            ++pos;
        }
        if (fraction.empty()) return std::nullopt;
    }
    // Padded to nine digits and then trimmed of trailing zeros, keeping at least one: no fraction
    // gives "0", and ".120" gives "12".
    fraction.resize(9, '0');
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    // An offset or a 'Z' is required; a date that ends after the seconds is refused.
    if (pos >= s.size()) return std::nullopt;
    char sign = '+';
    int off_h = 0, off_m = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        sign = s[pos];
        // digits(pos + 4, 2) succeeding guarantees that pos + 3 is in range for the ':' check.
        const auto h = digits(s, pos + 1, 2), m = digits(s, pos + 4, 2);
        if (!h || !m || s[pos + 3] != ':' || *h > 23 || *m > 59) return std::nullopt;
        off_h = *h;
        off_m = *m;
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    // "-00:00" is shown as "+00:00", so a zero offset prints the same whichever way it was
    // written.
    if (off_h == 0 && off_m == 0) sign = '+';
    // The hour is not zero-padded. Example: "2020-06-22T09:05:07.5-03:30" gives "2020-06-22
    // 9:05:07.5 -03:30:00".
    return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:00", *year, *month, *day, *hour, *minute,
                       *second, fraction, sign, off_h, off_m);
}

std::expected<Release, std::string> parse_release(std::string_view body, const FeedTarget& target) {
    // With exceptions off, bad JSON gives a discarded value instead of throwing.
    json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded()) return std::unexpected(std::string("the update feed's answer is not JSON"));
    if (!doc.is_object()) return std::unexpected(std::string("the update feed's answer is not a JSON object"));

    Release release;
    auto version = doc.find("version");
    // "name" is used only when "version" is absent; a "version" that is not a string does not fall
    // back to it.
    if (version == doc.end()) version = doc.find("name");
    if (version == doc.end() || !version->is_string())
        return std::unexpected(std::string("the update feed's answer has no `version`"));
    std::string_view version_text = version->get_ref<const std::string&>();
    // One leading 'v' is dropped, so "v1.2.0" parses as 1.2.0; the error message still quotes the
    // text as written.
    if (version_text.starts_with('v')) version_text.remove_prefix(1);
    auto parsed = parse_semver(version_text);
    if (!parsed)
        return std::unexpected(fmt::format("the update feed's version \"{}\" is not a semantic version",
                                           version->get<std::string>()));
    release.version = std::move(*parsed);

    auto notes = optional_text(doc, "notes");
    if (!notes) return std::unexpected(notes.error());
    release.notes = std::move(*notes);
    auto pub_date = optional_text(doc, "pub_date");
    if (!pub_date) return std::unexpected(pub_date.error());
    if (*pub_date) {
        // A given pub_date must parse; the page gets the reformatted text, not the feed's own.
        release.date = display_date(**pub_date);
        if (!release.date)
            return std::unexpected(fmt::format("the update feed's pub_date \"{}\" is not an RFC 3339 date", **pub_date));
    }

    if (const auto platforms = doc.find("platforms"); platforms != doc.end()) {
        if (!platforms->is_object())
            return std::unexpected(std::string("the update feed's `platforms` is not an object"));
        // Every entry must be well formed, not only ours: a broken feed is refused whole.
        for (const auto& [key, entry] : platforms->items()) {
            if (auto ok = artifact(entry, fmt::format("platform \"{}\"", key)); !ok) return std::unexpected(ok.error());
        }
        // Example: os "linux" and arch "aarch64" look up "linux-aarch64"; a custom target replaces
        // the whole key.
        const std::string key = target.custom.value_or(target.os + "-" + target.arch);
        const auto mine = platforms->find(key);
        if (mine == platforms->end())
            return std::unexpected(fmt::format("the update feed has no release for platform \"{}\"", key));
        // Cannot fail: the loop above has already checked every entry, this one included.
        auto [url, signature] = *artifact(*mine, key);
        release.url = std::move(url);
        release.signature = std::move(signature);
    } else {
        // Without `platforms`, the document itself must carry `url` and `signature`.
        auto found = artifact(doc, "answer");
        if (!found) return std::unexpected(found.error());
        release.url = std::move(found->first);
        release.signature = std::move(found->second);
    }
    // Moved last because `version_text` above points into the document's string.
    release.raw = std::move(doc);
    return release;
}

std::strong_ordering precedence(const Semver& a, const Semver& b) {
    // Major, then minor, then patch; the pre-release part matters only when all three are equal.
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
    // A version with a pre-release part ranks below the same version without one.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
    std::string_view x = a.pre, y = b.pre;
    while (true) {
        // All shared identifiers are equal, so the shorter list ranks lower: "alpha" < "alpha.1".
        if (x.empty() || y.empty()) return !x.empty() <=> !y.empty();
        const auto xd = x.find('.'), yd = y.find('.');
        const auto xi = x.substr(0, xd), yi = y.substr(0, yd);
        // Each identifier runs up to the next dot; it counts as numeric when it is made only of
        // digits.
        const bool xn = xi.find_first_not_of("0123456789") == std::string_view::npos;
        const bool yn = yi.find_first_not_of("0123456789") == std::string_view::npos;
        std::strong_ordering c = std::strong_ordering::equal;
        if (xn && yn) {
            // No leading zeros in valid numeric identifiers: longer means larger.
            c = xi.size() != yi.size() ? xi.size() <=> yi.size() : xi.compare(yi) <=> 0;
        } else if (xn != yn) {
            c = xn ? std::strong_ordering::less : std::strong_ordering::greater;  // numeric ranks lower
        } else {
            // Alphanumeric identifiers compare bytewise in ASCII order, so "alpha" < "beta" and
            // "Beta" < "alpha".
            c = xi.compare(yi) <=> 0;
        }
        if (c != 0) return c;
        // Once a list has no further dot it becomes empty, and the next pass settles the order by
        // length.
        x = xd == std::string_view::npos ? std::string_view{} : x.substr(xd + 1);
        y = yd == std::string_view::npos ? std::string_view{} : y.substr(yd + 1);
    }
}

}  // namespace shell::plugins::updater

#include "network_identity_steps.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tarnu::netid {

namespace {

// A regular expression compiled on first use and shared read-only by all threads after that;
// each match gets its own match data, so no lock is held while matching.
class LazyRegex {
public:
    constexpr explicit LazyRegex(std::string_view pattern) : m_pattern(pattern) {}
    LazyRegex(const LazyRegex&) = delete;
    LazyRegex& operator=(const LazyRegex&) = delete;
    // The code lives as long as the process: it may be used by threads still running at exit.

    // First match in valid UTF-8 `subject`.
    std::optional<std::string_view> find(std::string_view subject) const {
        const pcre2_code* re = code();
        pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, nullptr);
        if (md == nullptr) return std::nullopt;
        std::optional<std::string_view> found;
        const int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, md,
                                   nullptr);
        if (rc > 0) {
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
            found = subject.substr(ov[0], ov[1] - ov[0]);
        }
        pcre2_match_data_free(md);
        return found;
    }

private:
    const pcre2_code* code() const {
        std::call_once(m_once, [this] {
            int err = 0;
            PCRE2_SIZE offset = 0;
            m_code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(m_pattern.data()), m_pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP, &err, &offset, nullptr);
            if (m_code == nullptr) {
                // A fixed pattern that does not compile is a build fault, not a run-time condition.
                std::fprintf(stderr, "fatal: regular expression does not compile (error %d at %zu)\n", err,
                             static_cast<size_t>(offset));
                std::abort();
            }
        });
        return m_code;
    }

    std::string_view m_pattern;
    mutable std::once_flag m_once;
    mutable pcre2_code* m_code = nullptr;
};

// Digits and word boundaries in the Unicode sense (UCP): ٣ is a digit, é a word character.
const LazyRegex IPV4_REGEX{R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)"};

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

template <typename F>
void for_each_piece(std::string_view s, char sep, F&& f) {
    size_t start = 0;
    for (;;) {
        const size_t end = s.find(sep, start);
        f(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

// The MAC text as octets; nullopt unless every piece is a hexadecimal number 0-255.
std::optional<std::vector<int>> mac_octets(std::string_view mac) {
    std::vector<int> octets;
    bool ok = true;
    for_each_piece(mac, ':', [&](std::string_view piece) {
        if (piece.empty()) ok = false;
        int v = 0;
        for (char c : piece) {
            if (!is_hex(c)) ok = false;
            else if (v <= 255) v = v * 16 + hex_value(c);
        }
        if (v > 255) ok = false;
        octets.push_back(v);
    });
    if (!ok) return std::nullopt;
    return octets;
}

// A MAC that names no real adapter: a zero vendor prefix or the broadcast address.
// A text too malformed to read as at least three octets is left out too.
bool is_listed_mac(std::string_view mac) {
    const auto octets = mac_octets(mac);
    if (!octets || octets->size() < 3) return false;
    if ((*octets)[0] == 0 && (*octets)[1] == 0 && (*octets)[2] == 0) return false;
    return !std::all_of(octets->begin(), octets->end(), [](int o) { return o == 0xff; });
}

void sort_unique(std::vector<std::string>& v) {
    std::sort(v.begin(), v.end());  // std::string compares as unsigned bytes
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Byte length of the Unicode White_Space character at s[i], or 0.

}  // namespace

bool is_active(const platform::netif::Interface& i) {
    return std::any_of(i.addresses.begin(), i.addresses.end(), [](const platform::netif::Address& a) {
        const auto* v4 = std::get_if<platform::netif::Ipv4>(&a);
        return v4 != nullptr && v4->octets[0] != 127 && !(v4->octets[0] == 169 && v4->octets[1] == 254);
    });
}

std::vector<std::string> collect_mac_addresses(std::span<const platform::netif::Interface> interfaces) {
    std::vector<std::string> out;
    for (const auto& i : interfaces)
        if (i.mac && is_active(i) && is_listed_mac(*i.mac)) out.push_back(*i.mac);
    sort_unique(out);
    return out;
}

std::vector<std::string> collect_if_addresses(std::span<const platform::netif::Interface> interfaces) {
    std::vector<std::string> out;
    for (const auto& i : interfaces) {
        if (!is_active(i)) continue;
        for (const auto& a : i.addresses) {
            if (const auto* v4 = std::get_if<platform::netif::Ipv4>(&a)) out.push_back(ipv4_text(*v4));
            else out.push_back(ipv6_text(std::get<platform::netif::Ipv6>(a)));
        }
    }
    sort_unique(out);
    return out;
}

std::string ipv4_text(const platform::netif::Ipv4& a) {
    std::string s;
    for (size_t k = 0; k < 4; ++k) {
        if (k != 0) s.push_back('.');
        s += std::to_string(a.octets[k]);
    }
    return s;
}

std::string ipv6_text(const platform::netif::Ipv6& a) {
    const auto& o = a.octets;
    const bool mapped = std::all_of(o.begin(), o.begin() + 10, [](auto x) { return x == 0; }) && o[10] == 0xff &&
                        o[11] == 0xff;
    if (mapped) {
        platform::netif::Ipv4 v4;
        std::copy(o.begin() + 12, o.end(), v4.octets.begin());
        return "::ffff:" + ipv4_text(v4);
    }
    std::array<unsigned, 8> g{};
    for (size_t k = 0; k < 8; ++k) g[k] = (o[2 * k] << 8) | o[2 * k + 1];
    // The longest run of two or more zero groups, the first of equal ones, becomes "::".
    int best = -1, best_len = 0;
    for (int k = 0; k < 8;) {
        if (g[k] != 0) {
            ++k;
            continue;
        }
        int end = k;
        while (end < 8 && g[end] == 0) ++end;
        if (end - k > best_len && end - k >= 2) {
            best = k;
            best_len = end - k;
        }
        k = end;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string s;
    for (int k = 0; k < 8; ++k) {
        if (k == best) {
            s += "::";
            k += best_len - 1;
            continue;
        }
        if (!s.empty() && s.back() != ':') s.push_back(':');
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned nibble = (g[k] >> shift) & 0xf;
            if (nibble != 0 || started || shift == 0) {
                s.push_back(hex[nibble]);
                started = true;
            }
        }
    }
    return s;
}

std::optional<platform::netif::Ipv4> parse_ipv4_strict(std::string_view text) {
    if (text.size() > 15) return std::nullopt;
    platform::netif::Ipv4 out;
    size_t count = 0;
    bool ok = true;
    for_each_piece(text, '.', [&](std::string_view part) {
        if (count >= 4 || part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) {
            ok = false;
            return;
        }
        unsigned v = 0;
        for (char c : part) {
            if (c < '0' || c > '9') ok = false;
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        if (v > 255) ok = false;
        if (ok) out.octets[count] = static_cast<std::uint8_t>(v);
        ++count;
    });
    if (!ok || count != 4) return std::nullopt;
    return out;
}

bool is_valid_host_name(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    bool ok = true;
    for_each_piece(text, '.', [&](std::string_view label) {
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') ok = false;
        for (char c : label)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) ok = false;
    });
    return ok;
}



namespace {

// The token starting at or after `pos`, moving `pos` past it; empty at the end of the text.
std::string_view next_token(std::string_view text, size_t& pos) {
    while (pos < text.size()) {
        const size_t w = platform::process::white_space_at(text, pos);
        if (w == 0) break;
        pos += w;
    }
    const size_t start = pos;
    while (pos < text.size() && platform::process::white_space_at(text, pos) == 0) ++pos;
    return text.substr(start, pos - start);
}

}  // namespace

std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> tokens;
    size_t pos = 0;
    for (std::string_view t = next_token(text, pos); !t.empty(); t = next_token(text, pos)) tokens.push_back(t);
    return tokens;
}

std::optional<std::string_view> find_ipv4(std::string_view line) { return IPV4_REGEX.find(line); }

std::optional<std::string_view> last_ipv4_in_output(std::string_view text) {
    std::optional<std::string_view> last;
    for (std::string_view line : split_lines(text))
        if (auto m = find_ipv4(line)) last = m;
    return last;
}

bool is_hardware_address(std::string_view token) {
    size_t groups = 0;
    bool ok = true;
    for_each_piece(token, ':', [&](std::string_view g) {
        ++groups;
        if (g.empty() || g.size() > 2 || !std::all_of(g.begin(), g.end(), is_hex)) ok = false;
    });
    return ok && groups == 6;
}

std::optional<std::string_view> find_arp_mac(std::string_view table, std::string_view address) {
    for (std::string_view line : split_lines(table)) {
        // Only the first four tokens matter; a line with fewer never matches.
        std::array<std::string_view, 4> tokens;
        size_t pos = 0;
        size_t n = 0;
        while (n < tokens.size() && !(tokens[n] = next_token(line, pos)).empty()) ++n;
        if (n < tokens.size()) continue;
        std::string_view host = tokens[1];
        while (!host.empty() && (host.front() == '(' || host.front() == ')')) host.remove_prefix(1);
        while (!host.empty() && (host.back() == '(' || host.back() == ')')) host.remove_suffix(1);
        // An incomplete entry ("<incomplete>", "(incomplete)") names the host but no MAC.
        if (host == address && is_hardware_address(tokens[3])) return tokens[3];
    }
    return std::nullopt;
}

std::string normalise_mac(std::string_view raw) {
    std::string out;
    for_each_piece(raw, ':', [&](std::string_view piece) {
        if (!out.empty()) out.push_back(':');
        if (piece.size() == 1) out.push_back('0');
        out.append(piece);
    });
    while (!out.empty() && out.back() == ':') out.pop_back();
    return out;
}

}  // namespace tarnu::netid

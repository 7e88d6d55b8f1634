// ASCII case helpers for schemes and hosts (URLs spell them in ASCII). Pure; any thread.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace shell::acl::detail {

constexpr char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

inline bool iequal(std::string_view a, std::string_view b) noexcept {
    return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

inline std::string lowered(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), lower);
    return out;
}

}  // namespace shell::acl::detail

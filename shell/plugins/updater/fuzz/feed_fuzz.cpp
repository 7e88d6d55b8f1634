// libFuzzer target: update feed answers, publication dates, versions and endpoint
// placeholders.
#include "feed.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace shell::plugins::updater;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Static so each target is built once per process; `custom` makes parse_release look up
    // "linux-x86_64-custom" in `platforms` rather than "linux-x86_64".
    static const FeedTarget target{"linux", "x86_64", std::nullopt};
    static const FeedTarget custom{"linux", "x86_64", "linux-x86_64-custom"};
    if (auto release = parse_release(text, target)) {
        (void)precedence(release->version, shell::Semver{1, 2, 0, {}, {}});
        (void)release->raw.dump();
    }
    (void)parse_release(text, custom);
    (void)display_date(text);
    // Two versions split at the first NUL, compared both ways.
    const auto nul = text.find('\0');
    if (nul != std::string_view::npos) {
        auto a = shell::parse_semver(text.substr(0, nul));
        auto b = shell::parse_semver(text.substr(nul + 1));
        // Traps when the two orders disagree, since a < b must hold exactly when b > a.
        if (a && b && (precedence(*a, *b) < 0) != (precedence(*b, *a) > 0)) __builtin_trap();
        // The text after the NUL also serves as an endpoint template, filled with the first
        // version.
        if (a) (void)fill_endpoint(text.substr(nul + 1), target, *a);
    }
    return 0;
}

/*
 * Converts the label-to-state map to and from JSON text, reads and writes the state file, and
 * holds the two rules the tracker applies. from_text checks each entry through entry() and drops
 * the bad ones instead of refusing the whole file. write_file replaces the file atomically.
 * on_some_monitor decides whether a saved position is applied, and merge decides what a capture
 * keeps.
 */
#include "state_file.hpp"

#include <platform/atomic_file.hpp>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace shell::plugins::window_state {

namespace {

using nlohmann::json;

// All eight fields must be present with exactly the JSON type shown. Integers outside ±1,000,000
// are refused before narrowing to int, and 1e12 parses as a float and fails the integer check.
std::optional<WindowState> entry(const json& value) {
    if (!value.is_object()) return std::nullopt;
    WindowState s;
    auto integer = [&](const char* key, int& out) {
        const auto it = value.find(key);
        if (it == value.end() || !it->is_number_integer()) return false;
        const auto v = it->get<std::int64_t>();
        if (v < -1'000'000 || v > 1'000'000) return false;
        out = static_cast<int>(v);
        return true;
    };
    auto flag = [&](const char* key, bool& out) {
        const auto it = value.find(key);
        if (it == value.end() || !it->is_boolean()) return false;
        out = it->get<bool>();
        return true;
    };
    if (!integer("width", s.width) || !integer("height", s.height) || !integer("x", s.x) || !integer("y", s.y) ||
        !flag("maximized", s.maximized) || !flag("fullscreen", s.fullscreen) || !flag("visible", s.visible) ||
        !flag("decorated", s.decorated))
        return std::nullopt;
    // A width or height of 0 drops the entry, as in the test's "zero" case.
    if (s.width <= 0 || s.height <= 0) return std::nullopt;
    return s;
}

}  // namespace

std::string to_text(const StateMap& states) {
    // ordered_json keeps insertion order, which is the map's sorted label order, followed by the
    // field order written below.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [label, s] : states) {
        out[label] = {{"width", s.width},         {"height", s.height},         {"x", s.x},
                      {"y", s.y},                 {"maximized", s.maximized},   {"fullscreen", s.fullscreen},
                      {"visible", s.visible},     {"decorated", s.decorated}};
    }
    // Indent of 2. Invalid UTF-8 in a label is replaced instead of throwing, and the text ends
    // with a newline.
    return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::expected<StateMap, std::string> from_text(std::string_view text) {
    // Parses without exceptions; malformed text, including an empty string, comes back discarded.
    const json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return std::unexpected(std::string("not JSON"));
    if (!parsed.is_object()) return std::unexpected(std::string("not a JSON object"));
    StateMap states;
    for (const auto& [label, value] : parsed.items())
        if (auto s = entry(value)) states.emplace(label, *s);
    return states;
}

std::expected<StateMap, std::string> read_file(const std::filesystem::path& path) {
    std::error_code ec;
    // Only a file known to be absent gives an empty map. If exists() itself fails, the open below
    // reports the problem.
    if (!std::filesystem::exists(path, ec) && !ec) return StateMap{};
    std::ifstream in(path, std::ios::binary);
    // errno may be 0 after a failed open, so EIO is reported instead.
    if (!in) return std::unexpected(platform::errno_text(errno ? errno : EIO));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::unexpected(std::string("read error"));
    return from_text(text.str());
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, const StateMap& states) {
    std::error_code ec;
    // An existing directory is not an error here.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    return platform::write_file_atomically(path, to_text(states));
}

// Sums are done in long so x + width cannot overflow int. The strict < means edges that merely
// touch do not count: x = -900 with width 900 gives left = right = 0, so the result is false.
bool on_some_monitor(const WindowState& s, std::span<const Rect> monitors) {
    for (const auto& m : monitors) {
        const long left = std::max<long>(s.x, m.x), top = std::max<long>(s.y, m.y);
        const long right = std::min<long>(long{s.x} + s.width, long{m.x} + m.width);
        const long bottom = std::min<long>(long{s.y} + s.height, long{m.y} + m.height);
        if (left < right && top < bottom) return true;
    }
    return false;
}

WindowState merge(const std::optional<WindowState>& before, WindowState now) {
    // Only a maximized or fullscreen capture with a known earlier state takes that state's
    // position and size; the flags and everything else come from `now`.
    if ((now.maximized || now.fullscreen) && before) {
        now.x = before->x;
        now.y = before->y;
        now.width = before->width;
        now.height = before->height;
    }
    return now;
}

}  // namespace shell::plugins::window_state

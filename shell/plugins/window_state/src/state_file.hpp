// The window-state file: each window's last size, position and state by label, as
// JSON, and the rules for applying a saved state. Pure functions and blocking file
// access; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell::plugins::window_state {

// Size and position are the window's own (logical pixels, outer position); for a
// maximized or fullscreen window they are the geometry it returns to.
struct WindowState {
    int x = 0, y = 0;
    int width = 0, height = 0;
    bool maximized = false;
    bool fullscreen = false;
    bool visible = true;
    bool decorated = true;
    bool operator==(const WindowState&) const = default;
};

using StateMap = std::map<std::string, WindowState, std::less<>>;

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The file's text: {"<label>": {"width", "height", "x", "y", "maximized", ...}}.
std::string to_text(const StateMap& states);
// Refuses text that is not such an object; an entry with a missing or mistyped field,
// or a size that is not positive, is left out.
std::expected<StateMap, std::string> from_text(std::string_view text);

// Absent file: an empty map. Unreadable or unparsable: the reason.
std::expected<StateMap, std::string> read_file(const std::filesystem::path& path);
// Creates the directory if needed and replaces the file atomically.
std::expected<void, std::string> write_file(const std::filesystem::path& path, const StateMap& states);

// True if the saved window would show on one of `monitors`: its rectangle overlaps
// one of them. A position off every monitor is not restored.
bool on_some_monitor(const WindowState& state, std::span<const Rect> monitors);

// The state to keep after a capture: while maximized or fullscreen the window's own
// geometry is the screen's, so the geometry it had before (if known) is kept.
WindowState merge(const std::optional<WindowState>& before, WindowState now);

}  // namespace shell::plugins::window_state

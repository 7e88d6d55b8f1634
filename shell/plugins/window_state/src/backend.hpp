// The window-state plug-in's view of the window system: read a window's state, apply
// a saved one. One implementation per platform (gtk/window_state_gtk.cpp here),
// chosen by CMake. Main thread only.
#pragma once

#include "state_file.hpp"

#include "../../../src/core.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace shell::plugins::window_state {

class Backend {
public:
    virtual ~Backend() = default;
    // The window's state now; nullopt while it has no geometry yet (not realized).
    virtual std::optional<WindowState> capture(detail::NativeWindow window) = 0;
    // Applies `state` to a window that has not been shown yet; its position only if
    // `with_position` (otherwise the window keeps its own placement, e.g. centred).
    virtual void apply(detail::NativeWindow window, const WindowState& state, bool with_position) = 0;
    // The monitors' areas, in the coordinates of WindowState's position.
    virtual std::vector<Rect> monitors() = 0;
};

std::shared_ptr<Backend> make_backend();

}  // namespace shell::plugins::window_state

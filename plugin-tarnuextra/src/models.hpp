// Records the plug-in hands to the page and to the application core.
#pragma once

#include <nlohmann/json.hpp>

namespace tarnuextra {

// Safe-area insets of the window, in logical pixels.
struct Insets {
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
    double left = 0.0;
};

inline void to_json(nlohmann::ordered_json& j, const Insets& i) {
    j = nlohmann::ordered_json{{"top", i.top}, {"right", i.right}, {"bottom", i.bottom}, {"left", i.left}};
}

}  // namespace tarnuextra

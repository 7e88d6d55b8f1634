// The main window's two initialisation scripts: the insets script (generated from
// the safe-area insets) and the spinner overlay script. Pure; any thread.
#pragma once

#include "models.hpp"

#include <string>

namespace tarnu {

// Defines `setInsets`, which sets --safe-area-inset-{top,right,bottom,left} on the
// document element; runs it on DOMContentLoaded, or at once if parsing is over.
std::string insets_script(const tarnuextra::Insets& insets);

// Covers the page with a spinner from 'interactive' until 'complete', once per page.
const std::string& spinner_overlay_script();

}  // namespace tarnu

// The plug-ins start-up registers, in their fixed order.
#pragma once

#include <shell/plugin.hpp>

#include <vector>

namespace tarnu {

// URL opener, process control, native dialogs, tarnuextra, logging (Info),
// updater, window-state persistence.
std::vector<shell::Plugin> registered_plugins();

}  // namespace tarnu

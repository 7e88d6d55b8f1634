// The plug-in "tarnuextra": its registration (`init`) and the extension `tarnuextra()`
// that returns the managed state `Tarnuextra` from the application handle. Any thread.
#pragma once

#include "macos.hpp"
#include "models.hpp"

#include <shell/handle.hpp>
#include <shell/plugin.hpp>

#include <memory>

namespace tarnuextra {

// The plug-in object for the application builder.
shell::Plugin init();

// The managed state; null only if the plug-in was never set up.
std::shared_ptr<Tarnuextra> tarnuextra(const shell::AppHandle& app);

}  // namespace tarnuextra

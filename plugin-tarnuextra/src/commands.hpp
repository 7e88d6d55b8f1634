// The plug-in's command table: dispatch by name, one runtime task per command.
#pragma once

#include <shell/invoke.hpp>

namespace tarnuextra {

// Takes the call (true) or leaves it to the shell's "not found" answer (false).
bool invoke_handler(shell::Invoke& inv);

}  // namespace tarnuextra

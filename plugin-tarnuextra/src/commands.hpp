// The plug-in's command table: dispatch by name, one runtime task per command; the
// profiler and keychain work of a command runs on the pool for blocking work. The
// handler runs where the shell dispatches (a runtime thread) and only starts a task.
#pragma once

#include <shell/invoke.hpp>

namespace tarnuextra {

// Takes the call (true) or leaves it to the shell's "not found" answer (false).
bool invoke_handler(shell::Invoke& inv);

}  // namespace tarnuextra

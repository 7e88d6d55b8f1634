// The application core's command table: recognises the core command names, runs
// inline commands on the calling (runtime) thread and asynchronous ones as tasks,
// and answers through the call's resolver. Any runtime thread.
#pragma once

#include <shell/invoke.hpp>

namespace tarnu {

// True if the call is one of ours (and is then answered by us); false leaves it to
// the shell's "not found" answer.
bool command_table(shell::Invoke& inv);

}  // namespace tarnu

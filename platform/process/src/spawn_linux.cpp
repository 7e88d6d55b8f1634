/*
 * Linux gets close-on-exec pipes atomically from pipe2, so spawning needs no extra flags.
 */
#include "spawn_platform.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace platform::process::detail {

int make_cloexec_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC); }

short extra_spawn_flags() { return 0; }

}  // namespace platform::process::detail

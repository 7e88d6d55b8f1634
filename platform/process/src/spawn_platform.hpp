// The two things about spawning that differ between Unix systems: how to get a pipe that is
// close-on-exec from birth, and extra posix_spawn flags. Any thread.
#pragma once

namespace platform::process::detail {

// Like pipe(2), but both ends carry FD_CLOEXEC without a window in which another thread's
// child could inherit them. Returns 0, or -1 with errno set.
int make_cloexec_pipe(int fds[2]);

// Flags or-ed into the posix_spawn attribute flags.
short extra_spawn_flags();

}  // namespace platform::process::detail

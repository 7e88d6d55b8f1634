#include "spawn_platform.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

namespace platform::process::detail {

// No pipe2 here: the flags are set right after creation, and the window this leaves is closed
// by POSIX_SPAWN_CLOEXEC_DEFAULT below, which every child of ours is spawned with.
int make_cloexec_pipe(int fds[2]) {
    if (::pipe(fds) != 0) return -1;
    for (int i = 0; i < 2; ++i) {
        if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return -1;
        }
    }
    return 0;
}

// Only the descriptors named in the file actions reach the child.
short extra_spawn_flags() { return POSIX_SPAWN_CLOEXEC_DEFAULT; }

}  // namespace platform::process::detail

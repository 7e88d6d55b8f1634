#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "spawn_platform.hpp"

extern char** environ;

namespace platform::process {

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);  // never retried on EINTR: Linux has closed it already
        m_fd = fd;
    }

private:
    int m_fd;
};

class FileActions {
public:
    FileActions() { m_rc = ::posix_spawn_file_actions_init(&m_fa); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    ~FileActions() {
        if (m_rc == 0) ::posix_spawn_file_actions_destroy(&m_fa);
    }
    int init_error() const { return m_rc; }
    posix_spawn_file_actions_t* get() { return &m_fa; }

private:
    posix_spawn_file_actions_t m_fa{};
    int m_rc;
};

class SpawnAttr {
public:
    SpawnAttr() { m_rc = ::posix_spawnattr_init(&m_attr); }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    ~SpawnAttr() {
        if (m_rc == 0) ::posix_spawnattr_destroy(&m_attr);
    }
    int init_error() const { return m_rc; }
    posix_spawnattr_t* get() { return &m_attr; }

private:
    posix_spawnattr_t m_attr{};
    int m_rc;
};

Failure make_failure(FailureKind kind, int err, const char* what) {
    // std::system_category().message is thread-safe, unlike strerror.
    return Failure{kind, err, std::string(what) + ": " + std::system_category().message(err)};
}

// A child must not inherit a blocked signal mask or signals the host process ignores:
// an ignored SIGCHLD, for one, would stop a shell child from waiting for its own children.
int prepare_attributes(posix_spawnattr_t* attr) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, sig);
    if (int rc = ::posix_spawnattr_setsigmask(attr, &none); rc != 0) return rc;
    if (int rc = ::posix_spawnattr_setsigdefault(attr, &defaults); rc != 0) return rc;
    const short flags = static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                           detail::extra_spawn_flags());
    return ::posix_spawnattr_setflags(attr, flags);
}

}  // namespace

std::expected<Completion, Failure> run(std::string_view program, std::span<const std::string> args) {
    std::string prog(program);
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(prog.data());
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));  // not written to
    argv.push_back(nullptr);

    int fds[2];
    if (detail::make_cloexec_pipe(fds) != 0) return std::unexpected(make_failure(FailureKind::start, errno, "pipe"));
    Fd read_end(fds[0]);
    Fd write_end(fds[1]);
    // dup2 onto fd 1 clears close-on-exec only when the descriptors differ; keep the write end
    // above the standard three even if the host process has closed some of them.
    if (write_end.get() <= STDERR_FILENO) {
        int moved = ::fcntl(write_end.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved < 0) return std::unexpected(make_failure(FailureKind::start, errno, "fcntl"));
        write_end.reset(moved);
    }

    FileActions actions;
    if (actions.init_error() != 0)
        return std::unexpected(make_failure(FailureKind::start, actions.init_error(), "posix_spawn_file_actions_init"));
    SpawnAttr attr;
    if (attr.init_error() != 0)
        return std::unexpected(make_failure(FailureKind::start, attr.init_error(), "posix_spawnattr_init"));
    int rc = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
    if (rc == 0) rc = ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (rc != 0) return std::unexpected(make_failure(FailureKind::start, rc, "posix_spawn_file_actions"));
    if (rc = prepare_attributes(attr.get()); rc != 0)
        return std::unexpected(make_failure(FailureKind::start, rc, "posix_spawnattr"));

    pid_t pid = -1;
    rc = ::posix_spawnp(&pid, prog.c_str(), actions.get(), attr.get(), argv.data(), environ);
    if (rc != 0) return std::unexpected(make_failure(FailureKind::start, rc, "posix_spawnp"));

    // Only the child holds the write end now, so end-of-file means it (and anything it passed
    // its stdout to) is done writing.
    write_end.reset();

    Completion done;
    int read_error = 0;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(read_end.get(), buf, sizeof buf);
        if (n > 0) {
            done.output.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            read_error = errno;
            break;
        }
    }
    // Closing before the wait means a child still writing after a read error gets EPIPE
    // instead of blocking on a full pipe forever.
    read_end.reset();

    int status = 0;
    int wait_error = 0;
    for (;;) {
        pid_t w = ::waitpid(pid, &status, 0);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) {
            wait_error = errno;
            break;
        }
    }
    if (read_error != 0) return std::unexpected(make_failure(FailureKind::output, read_error, "read"));
    if (wait_error != 0) return std::unexpected(make_failure(FailureKind::output, wait_error, "waitpid"));

    if (WIFEXITED(status)) {
        done.exited = true;
        done.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        done.signal = WTERMSIG(status);
    }
    return done;
}

}  // namespace platform::process

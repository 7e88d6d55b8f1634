// Atomic replacement of the installed program by a verified package.
#include "install.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell::plugins::updater {

namespace fs = std::filesystem;

namespace {

std::string os_error(std::string_view what, const fs::path& path, int err) {
    return fmt::format("{} {}: {}", what, path.string(), std::strerror(err));
}

// Closes a descriptor and removes its file unless released: a failed install leaves
// nothing behind.
struct PendingFile {
    int fd = -1;
    fs::path path;
    bool keep = false;
    ~PendingFile() {
        if (fd >= 0) ::close(fd);
        if (!keep && !path.empty()) ::unlink(path.c_str());
    }
};

}  // namespace

std::expected<fs::path, std::string> running_program() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("cannot find the running program: " + ec.message());
    return path;
}

std::expected<void, std::string> install_program(const fs::path& program, std::span<const std::uint8_t> package) {
    static constexpr std::uint8_t elf_magic[] = {0x7f, 'E', 'L', 'F'};
    if (package.size() < sizeof elf_magic || std::memcmp(package.data(), elf_magic, sizeof elf_magic) != 0)
        return std::unexpected(std::string("the update package is not a Linux program"));

    std::error_code ec;
    const fs::path target = fs::canonical(program, ec);
    if (ec) return std::unexpected(fmt::format("the installed program {} cannot be found: {}", program.string(), ec.message()));
    struct stat old_stat {};
    if (::stat(target.c_str(), &old_stat) != 0) return std::unexpected(os_error("cannot read", target, errno));
    if (!S_ISREG(old_stat.st_mode)) return std::unexpected(fmt::format("{} is not a regular file", target.string()));

    // Beside the target, so the final rename stays within one file system.
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    PendingFile pending;
    pending.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (pending.fd < 0) return std::unexpected(os_error("cannot write into", target.parent_path(), errno));
    pending.path = pattern;

    std::size_t written = 0;
    while (written < package.size()) {
        const auto n = ::write(pending.fd, package.data() + written, package.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(os_error("cannot write", pending.path, n < 0 ? errno : ENOSPC));
        written += static_cast<std::size_t>(n);
    }
    // The old program's permission bits, without set-id bits: the package must not gain rights.
    if (::fchmod(pending.fd, old_stat.st_mode & 0777) != 0) return std::unexpected(os_error("cannot set the mode of", pending.path, errno));
    if (::fsync(pending.fd) != 0) return std::unexpected(os_error("cannot flush", pending.path, errno));
    if (::close(std::exchange(pending.fd, -1)) != 0) return std::unexpected(os_error("cannot close", pending.path, errno));

    if (::rename(pending.path.c_str(), target.c_str()) != 0) return std::unexpected(os_error("cannot replace", target, errno));
    pending.keep = true;
    // Make the rename itself durable; the program is already replaced if this fails.
    if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace shell::plugins::updater

// Process control: `restart` only sets a flag and ends the event loop; the new program
// image starts after the loop and the application's teardown have run, so no state is
// lost mid-write. Handler on runtime threads; the re-exec on the main thread.
#include "shell/plugins/process.hpp"

#include "shell/handle.hpp"
#include "shell/detail/log_backend.hpp"
#include "shell/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace shell::plugins::process {

namespace {

std::atomic<bool> restart_requested{false};

// The arguments this process was started with, as the kernel keeps them.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t at = 0; at < all.size();) {
        const auto end = all.find('\0', at);
        args.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return args;
}

}  // namespace

shell::Plugin plugin() {
    shell::Plugin p;
    p.name = "process";
    p.invoke = [](shell::Invoke& inv) {
        if (inv.plugin_command() != "restart") return false;
        shell::log::info("process", "restart requested by the page");
        restart_requested = true;
        // The page gets no answer: this program is about to end.
        inv.app.exit(0);
        return true;
    };
    return p;
}

std::string restart_if_requested() {
    if (!restart_requested.exchange(false)) return {};
    auto args = own_arguments();
    if (args.empty()) return "restart failed: the program's arguments are unreadable";
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Close the log files so the new image does not inherit them.
    shell::log::backend::reset();
    std::fflush(nullptr);
    // The running image itself, even if the file was replaced or renamed since it started.
    ::execv("/proc/self/exe", argv.data());
    return std::string("restart failed: ") + std::strerror(errno);
}

}  // namespace shell::plugins::process

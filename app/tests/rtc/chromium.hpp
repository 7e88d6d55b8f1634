// Headless Chromium (the Debian package) as a remote WebRTC peer: started on one page
// with a fresh profile, host candidates on loopback, fake media devices; ended by its
// process id. Test thread only.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace rtc_test {

struct Chromium {
    pid_t pid = -1;
    std::filesystem::path profile;
    explicit Chromium(const std::string& url) {
        profile = std::filesystem::temp_directory_path() / ("rtc-chromium-" + std::to_string(::getpid()));
        std::filesystem::create_directories(profile);
        const std::string data_dir = "--user-data-dir=" + profile.string();
        std::vector<std::string> args{"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                      "--disable-quic", "--no-first-run", "--disable-background-networking",
                                      "--disable-component-update", "--disable-sync",
                                      "--allow-loopback-in-peer-connection",
                                      "--disable-features=WebRtcHideLocalIpsWithMdns",
                                      "--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
                                      data_dir, url};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
    }
    ~Chromium() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(profile, ec);
    }
};

}  // namespace rtc_test

// Setup hook shared by the shell benchmarks: opens one window on `url` and ends the
// application with status 1 if the window cannot be created. Main thread (setup).
#pragma once

#include "shell/app.hpp"

#include <cstdio>
#include <string>

namespace bench {

inline shell::Task<void> open_window(shell::AppHandle app, shell::WindowConfig config) {
    auto create = app.create_window(std::move(config));
    auto window = co_await std::move(create);
    if (!window) {
        std::fprintf(stderr, "window: %s\n", window.error().c_str());
        app.exit(1);
    }
}

inline shell::SetupHook open_window_on(std::string url, std::string title) {
    return [url = std::move(url), title = std::move(title)](shell::AppHandle app) -> std::expected<void, std::string> {
        shell::WindowConfig config{.label = "main", .url = shell::ExternalUrl{url}, .title = title};
        auto ex = app.executor();
        shell::spawn(ex, open_window(app, std::move(config)), "bench window");
        return {};
    };
}

}  // namespace bench

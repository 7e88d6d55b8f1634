#include "setup.hpp"

#include "lib.hpp"
#include "peer_setup.hpp"
#include "scripts.hpp"

#include <shell/runtime.hpp>

#include <cstdio>

namespace tarnu {

namespace {

shell::Task<void> setup_task(shell::AppHandle app) {
    auto start = fallback_start_url(app.context().config.frontend_dist);
    if (!start) {
        std::fprintf(stderr, "tarnu: no start page: %s\n", start.error().c_str());
        co_return;
    }

    tarnuextra::Insets insets;
    if (auto state = tarnuextra::tarnuextra(app)) insets = state->get_insets();

    auto config = main_window_config(std::move(*start), insets);
    auto window = co_await app.create_window(std::move(config));
    if (!window) {
        std::fprintf(stderr, "tarnu: failed to create window \"main\": %s\n", window.error().c_str());
        co_return;
    }

    start_peer_connections(app, *window);
}

}  // namespace

std::expected<shell::WindowUrl, std::string> fallback_start_url(const shell::FrontendDist& frontend) {
    if (const auto* url = std::get_if<shell::FrontendUrl>(&frontend)) return shell::ExternalUrl{url->url};
    if (const auto* dir = std::get_if<shell::FrontendDirectory>(&frontend)) return shell::AppPath{dir->path.string()};
    // Never open an arbitrary page instead.
    if (std::holds_alternative<shell::FrontendFiles>(frontend))
        return std::unexpected(std::string("a list of files cannot be a start page"));
    return std::unexpected(std::string("no frontend address is configured"));
}

shell::WindowConfig main_window_config(shell::WindowUrl url, const tarnuextra::Insets& insets) {
    shell::WindowConfig c;
    c.label = "main";
    c.url = std::move(url);
    c.title = "Tarnu";
    c.fullscreen = false;
    c.width = 1280;
    c.height = 720;
    c.min_size = std::pair{800.0, 600.0};
    c.center = true;
    c.resizable = true;
    c.decorations = true;
    c.always_on_top = false;
    c.always_on_bottom = false;
    c.init_scripts = {insets_script(insets), spinner_overlay_script()};
    return c;
}

std::expected<void, std::string> setup_hook(shell::AppHandle app) {
    auto ex = app.executor();
    shell::spawn(ex, setup_task(std::move(app)), "setup");
    return {};
}

}  // namespace tarnu

#include "setup.hpp"

#include "api.hpp"
#include "lib.hpp"
#include "peer_setup.hpp"
#include "scripts.hpp"
#include "start_page.hpp"

#include <config/store.hpp>
#include <shell/runtime.hpp>
#include <tarnu/context_builder.hpp>

#include <array>
#include <cstdio>

namespace tarnu {

namespace {

shell::Task<void> setup_task(shell::AppHandle app) {
    // 1. The fallback start URL, before anything else.
    auto fallback = fallback_start_url(app.context().config.frontend_dist);
    if (!fallback) {
        std::fprintf(stderr, "tarnu: no start page: %s\n", fallback.error().c_str());
        co_return;
    }

    // 2.-4. The configured start page, if it passes the host test and the probe.
    const auto& sources = compiled_sources();
    const std::array<std::string_view, 2> domains{sources.production_domain, sources.uk_domain};
    StartPageEnv start_env{&config::CONFIG_INSTANCE(), config::app_store_env(app), HTTP_CLIENT(app), domains};
    auto start = co_await choose_start_url(std::move(start_env), std::move(*fallback));

    // 5. The plug-in's insets for the insets script.
    tarnuextra::Insets insets;
    if (auto state = tarnuextra::tarnuextra(app)) insets = state->get_insets();

    // 6. Window "main".
    auto config = main_window_config(std::move(start), insets);
    auto window = co_await app.create_window(std::move(config));
    if (!window) {
        std::fprintf(stderr, "tarnu: failed to create window \"main\": %s\n", window.error().c_str());
        co_return;
    }

    // 7.-10. The event bridge and the peer connections, on the window just created.
    start_peer_connections(app, *window);

    // 11. The task ends; it keeps nothing of the application.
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

// The plug-in "tarnuextra": its registration (`init`), its managed state
// `Tarnuextra` and the extension `tarnuextra()` that returns it from the
// application handle. Any thread.
#pragma once

#include "models.hpp"

#include <shell/handle.hpp>
#include <shell/plugin.hpp>

#include <memory>

namespace tarnuextra {

class Tarnuextra {
public:
    explicit Tarnuextra(shell::AppHandle app) : m_app(std::move(app)) {}

    // No safe area on a desktop window.
    Insets get_insets() const { return {}; }

private:
    shell::AppHandle m_app;
};

// The plug-in object for the application builder.
shell::Plugin init();

// The managed state; null only if the plug-in was never set up.
std::shared_ptr<Tarnuextra> tarnuextra(const shell::AppHandle& app);

}  // namespace tarnuextra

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
    // Keeps a weak handle: the core owns this state, so a strong one would keep the
    // core (and with it this state) alive forever.
    explicit Tarnuextra(const shell::AppHandle& app) : m_app(app.weak()) {}

    // No safe area on a desktop window.
    Insets get_insets() const { return {}; }

private:
    shell::WeakAppHandle m_app;
};

// The plug-in object for the application builder.
shell::Plugin init();

// The managed state; null if the plug-in was never set up or the application has shut down.
std::shared_ptr<Tarnuextra> tarnuextra(const shell::AppHandle& app);

}  // namespace tarnuextra

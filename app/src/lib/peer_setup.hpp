// The page-to-peer bridge of window "main": the two queues, the window-to-tauri listener,
// the signalling router and the emit forwarder. Called once by the setup task on the
// runtime, after the window was built.
#pragma once

#include <shell/app.hpp>

namespace tarnu {

void start_peer_connections(const shell::AppHandle& app, const shell::Window& window);

}  // namespace tarnu

// The page-to-peer bridge of window "main": the two queues, the window-to-tauri listener,
// the signalling router and the emit forwarder. Called once by the setup task on the
// runtime, after the window was built.
#pragma once

#include "client_state.hpp"

#include <shell/app.hpp>

#include <string>
#include <vector>

namespace tarnu {

struct PeerOptions {
    std::chrono::steady_clock::duration lifetime = rtc::CLIENT_LIFETIME;
    std::vector<std::string> local_addresses;  // tests on loopback: 127.0.0.1
};

void start_peer_connections(const shell::AppHandle& app, const shell::Window& window, PeerOptions options = {});

}  // namespace tarnu

#include "peer_setup.hpp"

#include "event_bridge.hpp"
#include "network_identity.hpp"
#include "router.hpp"
#include "rtc_client.hpp"

#include <platform/webrtc/peer.hpp>
#include <shell/blocking.hpp>

#include <memory>

namespace tarnu {

namespace {

// The first answer would otherwise wait for the SRTP plug-in and the DTLS certificate.
shell::Task<void> warm_up_webrtc(shell::Executor blocking) {
    auto work = [] { platform::webrtc::warm_up(); };
    auto op = shell::run_blocking(std::move(blocking), work);
    co_await std::move(op);
}

}  // namespace

void start_peer_connections(const shell::AppHandle& app, const shell::Window& window, PeerOptions options) {
    shell::spawn(app.executor(), warm_up_webrtc(app.blocking_executor()), "webrtc warm-up");

    auto [payloads_tx, payloads_rx] = shell::async::channel<std::string>(rtc::SIGNAL_QUEUE_CAPACITY);
    window.listen("window-to-tauri", window_to_tauri_listener(app.executor(), std::move(payloads_tx)));

    auto [outgoing_tx, outgoing_rx] = shell::async::channel<rtc::Message>(rtc::SIGNAL_QUEUE_CAPACITY);

    auto env = std::make_shared<rtc::RtcEnvironment>();
    env->executor = app.executor();
    env->blocking = app.blocking_executor();
    env->mac_lookup = [](const std::string& address) { return mac_from_ip(address, false); };
    env->lifetime = options.lifetime;
    env->local_addresses = std::move(options.local_addresses);
    shell::spawn(app.executor(), rtc::webrtc_main(std::move(payloads_rx), std::move(outgoing_tx), rtc::rtc_client_fn(env)),
                 "webrtc_main");

    // A weak hold: the forwarder lives as long as the router, which must not keep the
    // application core alive at exit.
    EmitFn emit = [weak = app.weak()](const nlohmann::ordered_json& payload) -> std::expected<void, std::string> {
        auto alive = weak.lock();
        if (!alive) return std::unexpected(std::string("the application has ended"));
        return alive->emit("tauri-to-window", payload);
    };
    shell::spawn(app.executor(), emit_forwarder(std::move(outgoing_rx), std::move(emit)), "emit forwarder");
}

}  // namespace tarnu

/*
 * Carries payloads between the page and the peer connections. The listener spawns one send task
 * per page event, so the caller never waits on the queue, and the forwarder emits each received
 * message as JSON, in order.
 */
#include "event_bridge.hpp"

#include <shell/log.hpp>

#include <cstdio>
#include <utility>

namespace tarnu {

namespace {

shell::Task<void> send_task(shell::async::Sender<std::string> queue, std::string payload) {
    auto put = queue.send(std::move(payload));
    auto sent = co_await std::move(put);
    // Only when the router has ended; nothing else observes it.
    if (!sent) std::fprintf(stderr, "tarnu: window-to-tauri payload lost: %s\n", sent.error().message().data());
}

}  // namespace

std::function<void(const std::string&)> window_to_tauri_listener(shell::Executor ex,
                                                                  shell::async::Sender<std::string> queue) {
    return [ex = std::move(ex), queue = std::move(queue)](const std::string& payload) {
        auto task = send_task(queue, payload);
        shell::spawn(ex, std::move(task), "window-to-tauri send");
    };
}

shell::Task<void> emit_forwarder(shell::async::Receiver<rtc::Message> messages, EmitFn emit) {
    for (;;) {
        std::optional<rtc::Message> m = co_await messages.recv();
        // An empty receive means the queue is closed and drained, so the forwarder ends.
        if (!m) co_return;
        auto emitted = emit(rtc::message_json(*m));
        // A failed emit is only logged, and the loop goes on to the next message.
        if (!emitted) shell::log::error("tarnu_lib", "failed to emit: {}", emitted.error());
    }
}

}  // namespace tarnu

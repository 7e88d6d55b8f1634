// The signalling router: reads every "window-to-tauri" payload, turns it into a
// Message and hands it to the rtc client of its sender, one client per target.
// webrtc_main runs as one task on the runtime; target tasks are detached.
#pragma once

#include "failure.hpp"
#include "message.hpp"

#include <shell/async/queue.hpp>
#include <shell/runtime.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace tarnu::rtc {

inline constexpr std::size_t SIGNAL_QUEUE_CAPACITY = 100;

using MessageSender = shell::async::Sender<Message>;
using MessageReceiver = shell::async::Receiver<Message>;

// Runs the rtc client of one target until it is done; releases `messages` on return.
using RtcClientFn = std::function<shell::Task<std::expected<void, Failure>>(
    std::string target, std::string own_id, MessageReceiver messages, MessageSender outgoing)>;

// Ends when the window-to-tauri queue is closed and drained; running clients go on.
shell::Task<void> webrtc_main(shell::async::Receiver<std::string> payloads, MessageSender outgoing,
                              RtcClientFn rtc_client);

}  // namespace tarnu::rtc

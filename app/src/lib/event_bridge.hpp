// The event bridge between the page and the peer connections: the window-to-tauri
// listener with one send task per event, and the emit forwarder. The listener runs
// where the shell delivers events; the tasks run on the runtime.
#pragma once

#include "message.hpp"

#include <shell/async/queue.hpp>
#include <shell/runtime.hpp>

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <string>

namespace tarnu {

// Starts a send task per event that puts the payload text into the queue; never blocks.
std::function<void(const std::string&)> window_to_tauri_listener(shell::Executor ex,
                                                                  shell::async::Sender<std::string> queue);

// Emits one "tauri-to-window" payload to every listener of the application.
using EmitFn = std::function<std::expected<void, std::string>(const nlohmann::ordered_json& payload)>;

// Emits every message in order until the queue is closed and drained.
shell::Task<void> emit_forwarder(shell::async::Receiver<rtc::Message> messages, EmitFn emit);

}  // namespace tarnu

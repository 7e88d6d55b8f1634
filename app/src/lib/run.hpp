// Start-up: registers the plug-ins in their fixed order, installs the setup hook
// and the command table, builds the application context on a thread of its own
// and runs the shell's event loop. Main thread only.
#pragma once

#include <shell/app.hpp>
#include <shell/context.hpp>

#include <expected>
#include <functional>
#include <string>

namespace tarnu {

using ContextBuilder = std::function<std::expected<shell::Context, std::string>()>;

// Does not return while the event loop runs; ends the process on a fatal error.
void run();
// The same with the context builder given (tests give one that fails).
void run_with(const ContextBuilder& build_context);

// The builder with the seven plug-ins, the setup hook and the command table installed.
shell::Builder make_builder();

// Runs `build` on a new thread with an 8 MiB stack and joins it. The outer error is
// the thread's creation failure (the operating system's error text).
std::expected<std::expected<shell::Context, std::string>, std::string>
build_context_on_thread(const ContextBuilder& build);

}  // namespace tarnu

// Test-only: an application without a window system, for tests of code that needs a
// running core (runtime, commands, events, managed state) but no display. Work queued
// for the main thread runs in order on a thread of the front end's own; windows are
// names only (created, listed, closed; no page). Build on the test's thread.
#pragma once

#include "shell/app.hpp"

#include <expected>
#include <string>

namespace shell::testing {

std::expected<App, std::string> build_headless(Builder& builder, Context context);

}  // namespace shell::testing

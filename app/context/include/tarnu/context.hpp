// The application context builder: the compiled configuration, package information
// and default window icon, made from the settings this program was built with.
// Called once by start-up on the context creation thread; safe on any thread.
#pragma once

#include "shell/context.hpp"

#include <expected>
#include <string>

namespace tarnu {

// The finished context, or why it could not be made (a compiled URL or version
// text that does not parse); start-up then ends the process.
std::expected<shell::Context, std::string> build_context();

}  // namespace tarnu

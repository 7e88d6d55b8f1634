// The page-side scripts of shell/js, embedded at build time. Read-only; any thread.
#pragma once

#include <string_view>

namespace shell::detail {

extern const std::string_view client_js;  // a function expression; call it with the metadata
extern const std::string_view bridge_js;  // runs in the bridge's isolated world

}  // namespace shell::detail

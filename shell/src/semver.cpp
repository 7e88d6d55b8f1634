#include "shell/context.hpp"

namespace shell {
// Filled in with the compiled context.
}

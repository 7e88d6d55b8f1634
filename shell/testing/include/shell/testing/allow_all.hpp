// Test-only access control: a table that lets every "plugin:" call through. Only
// tests link it; the product (and tarnu-test) run on the compiled tables and have
// no way to open the gate. Any thread.
#pragma once

#include "shell/acl.hpp"

#include <memory>

namespace shell::testing {

// Put it in Context::acl, explicitly, where a test calls plug-in commands.
std::shared_ptr<const Acl> allow_all();

}  // namespace shell::testing

// The entry point of the test-settings executable: the same start-up, with an access
// table that lets every plug-in call through until the compiled tables exist.
#include "run.hpp"

#include <shell/testing/allow_all.hpp>
#include <tarnu/context.hpp>

int main() {
    tarnu::run_with([] {
        auto context = tarnu::build_context();
        if (context) context->acl = shell::testing::allow_all();
        return context;
    });
}

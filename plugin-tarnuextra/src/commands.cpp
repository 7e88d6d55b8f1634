#include "commands.hpp"

#include "lib.hpp"

#include <shell/runtime.hpp>

#include <boost/asio/this_coro.hpp>

#include <string_view>

namespace tarnuextra {

namespace {

shell::Task<void> get_insets_task(shell::Invoke inv) {
    auto state = tarnuextra(inv.app);
    if (!state) {
        inv.resolver.reject("state not managed: tarnuextra::Tarnuextra");
        co_return;
    }
    nlohmann::ordered_json value = state->get_insets();
    inv.resolver.resolve(std::move(value));
}

}  // namespace

bool invoke_handler(shell::Invoke& inv) {
    const std::string_view name = inv.plugin_command();
    if (name.size() < 10 || name.size() > 22) return false;
    if (name == "get_insets") {
        auto ex = inv.app.executor();
        shell::spawn(ex, get_insets_task(std::move(inv)), "tarnuextra get_insets");
        return true;
    }
    // The other commands arrive with the device, Wi-Fi and keychain readers.
    return false;
}

}  // namespace tarnuextra

/*
 * Maps a plug-in command name to a coroutine task and spawns it on the app executor, so the
 * handler itself only dispatches. Each task first validates its arguments if it has any, then
 * looks up the managed Tarnuextra state, rejecting the call when it is absent. Device, Wi-Fi and
 * keyring work then runs on the blocking executor through run_blocking. answer turns the resulting
 * expected into a resolve with its JSON value, or null for void, or a reject carrying the error's
 * JSON form.
 */
#include "commands.hpp"

#include "lib.hpp"
#include "token.hpp"

#include <shell/blocking.hpp>
#include <shell/log.hpp>
#include <shell/runtime.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnuextra {

namespace {

// The same text is used for both the log line and the rejection.
constexpr std::string_view state_missing = "state not managed: tarnuextra::Tarnuextra";

// The state, or the call's fatal end when the plug-in was never set up.
std::shared_ptr<Tarnuextra> state_of(shell::Invoke& inv) {
    auto state = tarnuextra(inv.app);
    // The call is rejected right here on a null state, so every caller only needs to co_return.
    if (!state) {
        shell::log::error("tarnuextra", "{}", state_missing);
        inv.resolver.reject(std::string(state_missing));
    }
    return state;
}

template <class T>
void answer(shell::Invoke& inv, const std::expected<T, Error>& result) {
    if (!result) {
        inv.resolver.reject(nlohmann::ordered_json(result.error()));
        return;
    }
    // A void result reaches the page as JSON null.
    if constexpr (std::is_void_v<T>) inv.resolver.resolve(nullptr);
    else inv.resolver.resolve(nlohmann::ordered_json(*result));
}

// `permissions`: absent or null is no list, an array of texts a list; anything else,
// or arguments sent as raw bytes, is refused.
std::expected<std::optional<std::vector<std::string>>, std::string> read_permissions(const shell::Invoke& inv) {
    // Raw byte payloads and any other non-object JSON are refused before shell::arg is asked for
    // the key.
    if (!inv.args.is_object())
        return std::unexpected(shell::invalid_args(inv.command, "permissions", "the arguments are not a JSON object"));
    return shell::arg<std::optional<std::vector<std::string>>>(inv, "permissions");
}

// Invoke is taken by value, so it lives in the coroutine frame across suspensions after the
// handler's reference is gone.
shell::Task<void> get_insets_task(shell::Invoke inv) {
    const auto state = state_of(inv);
    if (!state) co_return;
    inv.resolver.resolve(nlohmann::ordered_json(state->get_insets()));
}

shell::Task<void> device_info_task(shell::Invoke inv) {
    const auto state = state_of(inv);
    if (!state) co_return;
    // The lambda holds its own shared_ptr, so the state stays alive while the blocking pool runs
    // the work.
    auto work = [state] { return state->device_info(); };
    const auto result = co_await shell::run_blocking(inv.app.blocking_executor(), std::move(work));
    answer(inv, result);
}

shell::Task<void> wifi_status_task(shell::Invoke inv) {
    const auto state = state_of(inv);
    if (!state) co_return;
    auto work = [state] { return state->wifi_status(); };
    const auto result = co_await shell::run_blocking(inv.app.blocking_executor(), std::move(work));
    answer(inv, result);
}

shell::Task<void> permission_task(shell::Invoke inv, bool reads_permissions) {
    if (reads_permissions) {
        // The list is read, and then it has no use.
        if (auto permissions = read_permissions(inv); !permissions) {
            inv.resolver.reject(std::move(permissions.error()));
            co_return;
        }
    }
    // Argument errors are reported before a missing state. The answer is always a default-built
    // PermissionStatus, whatever list was sent.
    if (!state_of(inv)) co_return;
    inv.resolver.resolve(nlohmann::ordered_json(PermissionStatus{}));
    co_return;
}

shell::Task<void> get_tokens_task(shell::Invoke inv) {
    // The state is only checked for presence; the keyring call does not use it.
    if (!state_of(inv)) co_return;
    auto work = [] { return keyring_get_tokens(); };
    const auto result = co_await shell::run_blocking(inv.app.blocking_executor(), std::move(work));
    answer(inv, result);
}

shell::Task<void> save_tokens_task(shell::Invoke inv) {
    // All three are read before anything is written.
    std::array<std::string, 3> tokens;
    const std::array<std::string_view, 3> keys{"kcToken", "kcRefreshToken", "kcIdToken"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto token = shell::arg<std::string>(inv, keys[i]);
        if (!token) {
            inv.resolver.reject(std::move(token.error()));
            co_return;
        }
        tokens[i] = std::move(*token);
    }
    // A failed read of any token rejects before the state check, so nothing reaches the keyring.
    if (!state_of(inv)) co_return;
    auto work = [t = std::move(tokens)] { return keyring_save_tokens(t[0], t[1], t[2]); };
    const auto result = co_await shell::run_blocking(inv.app.blocking_executor(), std::move(work));
    answer(inv, result);
}

shell::Task<void> delete_tokens_task(shell::Invoke inv) {
    if (!state_of(inv)) co_return;
    auto work = [] { return keyring_remove_tokens(); };
    const auto result = co_await shell::run_blocking(inv.app.blocking_executor(), std::move(work));
    answer(inv, result);
}

using TaskFactory = shell::Task<void> (*)(shell::Invoke);

// These wrappers give permission_task the one-argument TaskFactory signature.
shell::Task<void> check_permissions_task(shell::Invoke inv) { return permission_task(std::move(inv), false); }
shell::Task<void> request_permissions_task(shell::Invoke inv) { return permission_task(std::move(inv), true); }

// By length first, then byte for byte (case matters).
TaskFactory find_command(std::string_view name) {
    // For example, keycloak_get_tokens has 19 characters, so only the two names of that length are
    // compared with it.
    switch (name.size()) {
    case 10:
        if (name == "get_insets") return &get_insets_task;
        break;
    case 11:
        if (name == "wifi_status") return &wifi_status_task;
        if (name == "device_info") return &device_info_task;
        break;
    case 17:
        if (name == "check_permissions") return &check_permissions_task;
        break;
    case 19:
        if (name == "request_permissions") return &request_permissions_task;
        if (name == "keycloak_get_tokens") return &get_tokens_task;
        break;
    case 20:
        if (name == "keycloak_save_tokens") return &save_tokens_task;
        break;
    case 22:
        if (name == "keycloak_delete_tokens") return &delete_tokens_task;
        break;
    default: break;
    }
    return nullptr;
}

}  // namespace

bool invoke_handler(shell::Invoke& inv) {
    const auto name = inv.plugin_command();
    const TaskFactory start = find_command(name);
    // On false, inv is left untouched for the shell's not-found answer.
    if (!start) return false;
    // what and ex are read before inv is moved into start, because name and the executor come from
    // inv and argument evaluation order inside spawn is unspecified.
    auto what = "tarnuextra " + std::string(name);
    const auto ex = inv.app.executor();
    shell::spawn(ex, start(std::move(inv)), std::move(what));
    return true;
}

}  // namespace tarnuextra

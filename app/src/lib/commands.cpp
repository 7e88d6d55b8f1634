#include "commands.hpp"

#include "api.hpp"
#include "network_identity.hpp"
#include "scans.hpp"
#include "update_config.hpp"

#include <shell/blocking.hpp>
#include <shell/runtime.hpp>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace tarnu {

namespace {

using InlineBody = void (*)(shell::Invoke&);
// Owns the whole invocation and answers it once.
using AsyncBody = shell::Task<void> (*)(shell::Invoke);

template <class T>
void answer(shell::Resolver& resolver, const std::expected<T, std::string>& result) {
    if (result) {
        resolver.resolve(*result);
    } else {
        resolver.reject(result.error());  // inline commands fail with plain text
    }
}

template <class T>
void answer(shell::Invoke& inv, const std::expected<T, std::string>& result) {
    answer(inv.resolver, result);
}

// Runs a command body that blocks (child processes) on the pool for blocking work and
// answers from there, so that runtime workers stay free while it runs.
template <class F>
shell::Task<void> answer_off_runtime(shell::AppHandle app, shell::Resolver resolver, F work) {
    const auto blocking = app.blocking_executor();
    const auto result = co_await shell::run_blocking(blocking, work);
    answer(resolver, result);
}

void mac_from_ip_cmd(shell::Invoke& inv) {
    // Arguments in order: a failing "ip" is reported before "forcePing" is read.
    auto ip = shell::arg<std::string>(inv, "ip");
    if (!ip) return inv.resolver.reject(ip.error());
    auto force_ping = shell::arg<bool>(inv, "forcePing");
    if (!force_ping) return inv.resolver.reject(force_ping.error());
    // It may run ping and arp, which block: synchronous in what it does, but off the runtime.
    auto work = [ip = std::move(*ip), force = *force_ping]() mutable { return mac_from_ip(std::move(ip), force); };
    auto task = answer_off_runtime(inv.app, std::move(inv.resolver), std::move(work));
    shell::spawn(inv.app.executor(), std::move(task), "mac_from_ip");
}

void get_mac_addresses_cmd(shell::Invoke& inv) { answer(inv, get_mac_addresses()); }
void get_if_addresses_cmd(shell::Invoke& inv) { answer(inv, get_if_addresses()); }

// Argument `key` of the call, or nothing after rejecting the call with the shell's
// argument error.
template <class T>
std::optional<T> arg_or_reject(shell::Invoke& inv, std::string_view key) {
    auto value = shell::arg<T>(inv, key);
    if (!value) {
        inv.resolver.reject(value.error());
        return std::nullopt;
    }
    return std::move(*value);
}

// What an asynchronous command's result looks like to the page.
nlohmann::ordered_json page_value(const config::TarnuConfig& config) { return config::to_json(config); }
template <class T>
nlohmann::ordered_json page_value(const T& value) { return value; }

// Asynchronous commands fail with the `ErrorResponse` object.
template <class T>
void answer_async(shell::Invoke& inv, const std::expected<T, CommandError>& result) {
    if (result) {
        inv.resolver.resolve(page_value(*result));
    } else {
        inv.resolver.reject(result.error().to_json());
    }
}

shell::Task<void> get_or_create_tarnu_config_cmd(shell::Invoke inv) {
    auto token = arg_or_reject<std::string>(inv, "token");
    if (!token) co_return;
    auto result = co_await get_or_create_tarnu_config(inv.app, std::move(*token));
    answer_async(inv, result);
}

shell::Task<void> update_tarnu_config_cmd(shell::Invoke inv) {
    auto raw = arg_or_reject<nlohmann::json>(inv, "update");
    if (!raw) co_return;
    auto update = parse_update(*raw);
    if (!update) {
        inv.resolver.reject(shell::invalid_args(inv.command, "update", update.error()));
        co_return;
    }
    auto env = config::app_store_env(inv.app);
    auto result = co_await update_tarnu_config(config::CONFIG_INSTANCE(), std::move(env), std::move(*update));
    answer_async(inv, result);
}

shell::Task<void> first_scan_cmd(shell::Invoke inv) {
    auto token = arg_or_reject<std::string>(inv, "token");
    if (!token) co_return;
    auto env = scan_env(inv.app);
    auto result = co_await first_scan(std::move(env), std::move(*token));
    answer_async(inv, result);
}

shell::Task<void> refresh_scan_cmd(shell::Invoke inv) {
    // Arguments in order: a failing "token" is reported before "force" is read.
    auto token = arg_or_reject<std::string>(inv, "token");
    if (!token) co_return;
    auto force = arg_or_reject<bool>(inv, "force");
    if (!force) co_return;
    auto env = scan_env(inv.app);
    auto result = co_await refresh_scan(std::move(env), std::move(*token), *force);
    answer_async(inv, result);
}

struct Entry {
    std::string_view name;
    InlineBody inline_body;  // runs on the calling thread
    AsyncBody async_body;    // runs as a task of its own (exactly one of the two is set)
};

constexpr std::array<Entry, 7> table{{
    {"first_scan", nullptr, &first_scan_cmd},
    {"mac_from_ip", &mac_from_ip_cmd, nullptr},
    {"refresh_scan", nullptr, &refresh_scan_cmd},
    {"get_if_addresses", &get_if_addresses_cmd, nullptr},
    {"get_mac_addresses", &get_mac_addresses_cmd, nullptr},
    {"update_tarnu_config", nullptr, &update_tarnu_config_cmd},
    {"get_or_create_tarnu_config", nullptr, &get_or_create_tarnu_config_cmd},
}};

const Entry* find(std::string_view name) {
    for (const Entry& e : table) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

}  // namespace

bool command_table(shell::Invoke& inv) {
    const Entry* e = find(inv.command);
    if (e == nullptr) return false;
    if (e->async_body != nullptr) {
        auto ex = inv.app.executor();
        std::string what = "command " + inv.command;
        shell::spawn(std::move(ex), e->async_body(std::move(inv)), std::move(what));
        return true;
    }
    e->inline_body(inv);
    return true;
}

}  // namespace tarnu

#include "commands.hpp"

#include "network_identity.hpp"

#include <shell/blocking.hpp>

#include <array>
#include <string_view>
#include <utility>

namespace tarnu {

namespace {

using InlineBody = void (*)(shell::Invoke&);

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

struct Entry {
    std::string_view name;
    InlineBody inline_body;  // null: the command's body is not part of this build yet
};

constexpr std::array<Entry, 7> table{{
    {"first_scan", nullptr},
    {"mac_from_ip", &mac_from_ip_cmd},
    {"refresh_scan", nullptr},
    {"get_if_addresses", &get_if_addresses_cmd},
    {"get_mac_addresses", &get_mac_addresses_cmd},
    {"update_tarnu_config", nullptr},
    {"get_or_create_tarnu_config", nullptr},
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
    if (e == nullptr || e->inline_body == nullptr) return false;
    e->inline_body(inv);
    return true;
}

}  // namespace tarnu

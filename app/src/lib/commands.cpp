#include "commands.hpp"

#include "network_identity.hpp"

#include <array>
#include <string_view>

namespace tarnu {

namespace {

using InlineBody = void (*)(shell::Invoke&);

template <class T>
void answer(shell::Invoke& inv, const std::expected<T, std::string>& result) {
    if (result) {
        inv.resolver.resolve(*result);
    } else {
        inv.resolver.reject(result.error());  // inline commands fail with plain text
    }
}

void mac_from_ip_cmd(shell::Invoke& inv) {
    // Arguments in order: a failing "ip" is reported before "forcePing" is read.
    auto ip = shell::arg<std::string>(inv, "ip");
    if (!ip) return inv.resolver.reject(ip.error());
    auto force_ping = shell::arg<bool>(inv, "forcePing");
    if (!force_ping) return inv.resolver.reject(force_ping.error());
    answer(inv, mac_from_ip(std::move(*ip), *force_ping));
}

void get_mac_addresses_cmd(shell::Invoke& inv) { answer(inv, get_mac_addresses()); }
void get_if_addresses_cmd(shell::Invoke& inv) { answer(inv, get_if_addresses()); }

struct Entry {
    std::string_view name;
    InlineBody inline_body;  // null: the command's body is not part of this build yet
};

// Ordered by name length; names of one length are compared byte for byte.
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
        if (e.name.size() != name.size()) continue;
        return e.name == name ? &e : nullptr;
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

// The dispatcher (page call -> access check -> plug-in or command table), the
// resolver that answers a call exactly once, and the argument error text.
#include "core.hpp"
#include "shell/acl.hpp"
#include "shell/log.hpp"

#include <fmt/format.h>

namespace shell {

namespace {
constexpr std::string_view plugin_prefix = "plugin:";

// "plugin:<name>|<cmd>" -> (name, cmd); both empty when `command` is not of that form.
std::pair<std::string_view, std::string_view> split_plugin(std::string_view command) {
    if (!command.starts_with(plugin_prefix)) return {};
    const auto rest = command.substr(plugin_prefix.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) return {};
    return {rest.substr(0, bar), rest.substr(bar + 1)};
}

std::string not_found(std::string_view command) { return fmt::format("Command {} not found", command); }
std::string not_allowed(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }
}  // namespace

// ---- Resolver ----

Resolver& Resolver::operator=(Resolver&& other) noexcept {
    if (this != &other) {
        if (m_sink) reject("the call was dropped without an answer");
        m_sink = std::move(other.m_sink);
    }
    return *this;
}

Resolver::~Resolver() {
    if (m_sink) reject("the call was dropped without an answer");
}

void Resolver::resolve(nlohmann::ordered_json value) noexcept {
    if (auto sink = std::exchange(m_sink, nullptr)) sink->deliver(true, std::move(value));
}

void Resolver::reject(nlohmann::ordered_json value) noexcept {
    if (auto sink = std::exchange(m_sink, nullptr)) sink->deliver(false, std::move(value));
}

// ---- Invoke ----

std::string_view Invoke::plugin_name() const { return split_plugin(command).first; }
std::string_view Invoke::plugin_command() const { return split_plugin(command).second; }

std::string invalid_args(std::string_view command, std::string_view key, std::string_view why) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

namespace detail {

void AppCore::dispatch(Invoke inv) noexcept {
    const std::string command = inv.command;
    try {
        bool taken = false;
        if (command.starts_with(plugin_prefix)) {
            // The one place where page calls of plug-in commands meet the access check.
            // Without tables nothing is granted: the gate fails closed.
            if (!m_context.acl) {
                inv.resolver.reject(not_allowed(command));
                return;
            }
            if (auto allowed = m_context.acl->check(command, inv.origin); !allowed) {
                inv.resolver.reject(allowed.error());
                return;
            }
            const auto name = inv.plugin_name();
            for (const auto& p : m_plugins) {
                if (p.name != name || !p.invoke || inv.plugin_command().empty()) continue;
                taken = p.invoke(inv);
                break;
            }
        } else {
            // The application's own commands: the access control may restrict who calls them.
            if (m_context.acl) {
                if (auto allowed = m_context.acl->check_app_command(command, inv.origin); !allowed) {
                    inv.resolver.reject(allowed.error());
                    return;
                }
            }
            if (m_commands) taken = m_commands(inv);
        }
        if (!taken && !inv.resolver.answered()) inv.resolver.reject(not_found(command));
    } catch (const std::exception& e) {
        log::error("shell", "command {} failed: {}", command, e.what());
        inv.resolver.reject(fmt::format("Command {} failed: {}", command, e.what()));
    } catch (...) {
        log::error("shell", "command {} failed", command);
        inv.resolver.reject(fmt::format("Command {} failed", command));
    }
}

}  // namespace detail
}  // namespace shell

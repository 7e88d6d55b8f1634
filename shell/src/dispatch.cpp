// The dispatcher (page call -> access check -> plug-in or command table), the
// resolver that answers a call exactly once, and the argument error text.
#include "core.hpp"
#include "invoke_trace.hpp"
#include "page_input.hpp"
#include "shell/acl.hpp"
#include "shell/log.hpp"

#include <boost/asio/post.hpp>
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

// The page chose the name: only a bounded prefix of it comes back.
std::string not_found(std::string_view command) {
    return fmt::format("Command {} not found", detail::bounded(command));
}
std::string not_allowed(std::string_view command) {
    return fmt::format("Command {} not allowed by ACL", detail::bounded(command));
}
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

void AppCore::receive(CallOrigin origin, std::string body, Resolver resolver) {
    auto self = shared_from_this();
    boost::asio::post(executor(), [self, origin = std::move(origin), body = std::move(body),
                                   resolver = std::move(resolver)]() mutable {
        self->read_call(std::move(origin), body, std::move(resolver));
    });
}

void AppCore::read_call(CallOrigin origin, const std::string& body, Resolver resolver) noexcept {
    trace_call(CallHop::Dispatched);
    try {
        const auto refuse = [&](std::string_view what) {
            warn_page_call(origin_of(origin.url), fmt::format("{} from window {}", what, origin.window_label));
            resolver.reject(fmt::format("malformed call: {}", what));
        };
        // Checked on the raw text: a body nested this deep is never parsed, copied or converted.
        if (nested_deeper_than(body, max_call_depth))
            return refuse(fmt::format("nested deeper than {} levels", max_call_depth));
        auto parsed = nlohmann::json::parse(body, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) return refuse("not a JSON object");
        const auto cmd = parsed.find("cmd");
        if (cmd == parsed.end() || !cmd->is_string()) return refuse("no command name");
        if (const auto page = parsed.find("page"); page != parsed.end() && page->is_number_unsigned())
            origin.page_nonce = page->get<std::uint64_t>();
        nlohmann::json args = nlohmann::json::object();
        if (const auto given = parsed.find("args"); given != parsed.end() && !given->is_null())
            args = std::move(*given);
        Invoke inv{std::move(cmd->get_ref<std::string&>()), std::move(args), std::move(origin),
                   CoreAccess::handle(shared_from_this()), std::move(resolver)};
        dispatch(std::move(inv));
    } catch (const std::exception& e) {
        log::error("shell", "could not read a page call: {}", e.what());
        resolver.reject("malformed call");
    }
}

void AppCore::dispatch(Invoke inv) noexcept {
    const std::string command = inv.command;
    try {
        bool taken = false;
        // Every refusal, of a plug-in or a core command, leaves the same warn line.
        const auto refuse = [&](std::string text) {
            warn_page_call(origin_of(inv.origin.url),
                           fmt::format("refused {} in window {}", bounded(command), inv.origin.window_label));
            inv.resolver.reject(std::move(text));
        };
        if (command.starts_with(plugin_prefix)) {
            // The one place where page calls of plug-in commands meet the access check.
            // Without tables nothing is granted: the gate fails closed.
            std::expected<void, std::string> allowed =
                m_context.acl ? m_context.acl->check(command, inv.origin) : std::unexpected(not_allowed(command));
            if (!allowed) return refuse(std::move(allowed.error()));
            const auto name = inv.plugin_name();
            for (const auto& p : m_plugins) {
                if (p.name != name || !p.invoke || inv.plugin_command().empty()) continue;
                taken = p.invoke(inv);
                break;
            }
        } else {
            // The application's own commands: the access control may restrict who calls them.
            if (m_context.acl) {
                if (auto allowed = m_context.acl->check_app_command(command, inv.origin); !allowed)
                    return refuse(std::move(allowed.error()));
            }
            if (m_commands) taken = m_commands(inv);
        }
        if (!taken && !inv.resolver.answered()) {
            warn_page_call(origin_of(inv.origin.url),
                           fmt::format("unknown command {} in window {}", bounded(command), inv.origin.window_label));
            inv.resolver.reject(not_found(command));
        }
    } catch (const std::exception& e) {
        log::error("shell", "command {} failed: {}", bounded(command), e.what());
        inv.resolver.reject(fmt::format("Command {} failed: {}", bounded(command), e.what()));
    } catch (...) {
        log::error("shell", "command {} failed", bounded(command));
        inv.resolver.reject(fmt::format("Command {} failed", bounded(command)));
    }
}

}  // namespace detail
}  // namespace shell

// The built-in "event" module: the page's listen, unlisten, emit and emit_to.
// Its handler runs on a runtime thread and answers inline.
#include "../../src/builtin.hpp"
#include "../../src/core.hpp"

namespace shell::detail {

namespace {

// The payload as JSON text, written once: absent when the page sent none.
std::optional<std::string> payload_of(const Invoke& inv) {
    const auto it = inv.args.find("payload");
    if (it == inv.args.end()) return std::nullopt;
    return json_text(*it);
}

// The call's "target" (null when absent), read in place.
std::expected<EventTarget, std::string> target_of(const Invoke& inv) {
    static const nlohmann::json none;
    const auto it = inv.args.find("target");
    return parse_event_target(it == inv.args.end() ? none : *it);
}

void emit_from_page(Invoke& inv, const EventTarget& target) {
    auto event = arg<std::string>(inv, "event");
    if (!event) return inv.resolver.reject(event.error());
    auto sent = core_of(inv.app).emit(*event, target, payload_of(inv));
    if (!sent) return inv.resolver.reject(sent.error());
    inv.resolver.resolve(nullptr);
}

bool handle(Invoke& inv) {
    const auto command = inv.plugin_command();
    auto& core = core_of(inv.app);
    if (command == "listen") {
        auto event = arg<std::string>(inv, "event");
        if (!event) return inv.resolver.reject(event.error()), true;
        if (auto ok = check_event_name(*event); !ok) return inv.resolver.reject(ok.error()), true;
        auto handler = arg<std::uint32_t>(inv, "handler");
        if (!handler) return inv.resolver.reject(handler.error()), true;
        auto target = target_of(inv);
        if (!target) return inv.resolver.reject(invalid_args(inv.command, "target", target.error())), true;
        PageAddress page{inv.origin.window_label, inv.origin.page_id, inv.origin.page_nonce};
        // The page's client destroys the window itself once its close handler has run;
        // a page the access tables do not let do that must not hold the close.
        // Only a close-request listener is ever asked, so only its listen pays for the check.
        const auto& acl = core.context().acl;
        const bool may_destroy = *event != "tauri://close-requested" ||
                                 (acl && acl->check("plugin:window|destroy", inv.origin).has_value());
        const auto id =
            core.events().listen_page(std::move(page), std::move(*event), std::move(*target), *handler, may_destroy);
        inv.resolver.resolve(id);
        return true;
    }
    if (command == "unlisten") {
        auto event = arg<std::string>(inv, "event");
        if (!event) return inv.resolver.reject(event.error()), true;
        if (auto ok = check_event_name(*event); !ok) return inv.resolver.reject(ok.error()), true;
        auto event_id = arg<std::uint32_t>(inv, "eventId");
        if (!event_id) return inv.resolver.reject(event_id.error()), true;
        core.events().unlisten_page(inv.origin.window_label, *event, *event_id);
        inv.resolver.resolve(nullptr);
        return true;
    }
    if (command == "emit") {
        emit_from_page(inv, EventTarget{});
        return true;
    }
    if (command == "emit_to") {
        auto target = target_of(inv);
        if (!target) return inv.resolver.reject(invalid_args(inv.command, "target", target.error())), true;
        emit_from_page(inv, *target);
        return true;
    }
    return false;
}

}  // namespace

Plugin event_module() { return Plugin{"event", nullptr, handle}; }

}  // namespace shell::detail

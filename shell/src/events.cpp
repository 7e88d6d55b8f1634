// Event targets, names and the listener registry.
#include "events.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace shell::detail {

namespace {
using Kind = EventTarget::Kind;

// Any and App targets carry no label; every other kind names a window or web view, so only those
// kinds are compared by label.
bool labelled(Kind k) { return k != Kind::Any && k != Kind::App; }
}  // namespace

// Reads a target sent by a page. Null gives Any, and a bare string gives AnyLabel with that string
// as its label. Anything else must be an object whose "kind" is one of the six names below, with a
// string "label" when the kind is labelled. For example, {"kind":"Window"} fails with "event
// target Window needs a label".
std::expected<EventTarget, std::string> parse_event_target(const nlohmann::json& value) {
    if (value.is_null()) return EventTarget{};
    if (value.is_string()) return EventTarget{Kind::AnyLabel, value.get<std::string>()};
    if (!value.is_object()) return std::unexpected(std::string("event target must be an object"));
    const auto kind = value.find("kind");
    if (kind == value.end() || !kind->is_string()) return std::unexpected(std::string("event target has no kind"));
    const auto& k = kind->get_ref<const std::string&>();
    static constexpr std::pair<std::string_view, Kind> kinds[] = {
        {"Any", Kind::Any},       {"AnyLabel", Kind::AnyLabel}, {"App", Kind::App},
        {"Window", Kind::Window}, {"Webview", Kind::Webview},   {"WebviewWindow", Kind::WebviewWindow}};
    const auto found = std::find_if(std::begin(kinds), std::end(kinds), [&](const auto& p) { return p.first == k; });
    if (found == std::end(kinds)) return std::unexpected("unknown event target kind " + k);
    EventTarget target{found->second, {}};
    if (labelled(target.kind)) {
        const auto label = value.find("label");
        if (label == value.end() || !label->is_string())
            return std::unexpected("event target " + k + " needs a label");
        target.label = label->get<std::string>();
    }
    return target;
}

// The rules are checked in order. Any on either side matches everything, and App matches only App.
// Labelled kinds need equal labels; after that, AnyLabel matches any kind, equal kinds match, and
// WebviewWindow matches both Window and Webview. So listener {Window,"main"} hears
// {WebviewWindow,"main"} but not {Webview,"main"}.
bool target_matches(const EventTarget& listener, const EventTarget& emitted) {
    if (listener.kind == Kind::Any || emitted.kind == Kind::Any) return true;
    if (listener.kind == Kind::App || emitted.kind == Kind::App) return listener.kind == emitted.kind;
    // Both carry a label from here on.
    if (listener.label != emitted.label) return false;
    if (listener.kind == Kind::AnyLabel || emitted.kind == Kind::AnyLabel) return true;
    if (listener.kind == emitted.kind) return true;
    // A web view window is both a window and a web view of the same label.
    return listener.kind == Kind::WebviewWindow || emitted.kind == Kind::WebviewWindow;
}

std::expected<void, std::string> check_event_name(std::string_view name) {
    // Each byte is tested as unsigned char, so any non-ASCII byte fails the name, and so does the
    // empty name.
    const bool ok = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' ||
               c == '/' || c == ':' || c == '_';
    });
    if (ok) return {};
    return std::unexpected(
        std::string("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
}

// An id is returned even when nothing is stored. A page is stale when its page_id differs from the
// window's last committed page; its listener is silently dropped. The empty entry that
// m_pages[event] just created is erased, so the map never keeps an empty event.
std::uint32_t EventRegistry::listen_page(PageAddress page, std::string event, EventTarget target,
                                         std::uint32_t handler, bool may_destroy) {
    std::lock_guard lock(m_mutex);
    auto& listeners = m_pages[event];
    // Ids start at 1 and skip 0 (and any id still in use) on wrap-around.
    do {
        ++m_next_event_id;
    } while (m_next_event_id == 0 || listeners.contains(m_next_event_id));
    const auto id = m_next_event_id;
    const auto current = m_current_page.find(page.label);
    // A label with no committed page yet is never stale, so listeners registered before the first
    // commit are kept.
    const bool stale = current != m_current_page.end() && current->second != page.page_id;
    if (!stale) {
        listeners.emplace(id, PageListener{std::move(page), std::move(target), handler, may_destroy});
        ++m_page_count;
    } else if (listeners.empty()) {
        m_pages.erase(m_pages.find(event));
    }
    return id;
}

void EventRegistry::unlisten_page(std::string_view label, std::string_view event, std::uint32_t event_id) {
    std::lock_guard lock(m_mutex);
    const auto of_event = m_pages.find(event);
    if (of_event == m_pages.end()) return;
    const auto it = of_event->second.find(event_id);
    // An id is only removed for the label that registered it, so one window cannot drop another
    // window's listener.
    if (it == of_event->second.end() || it->second.page.label != label) return;
    of_event->second.erase(it);
    --m_page_count;
    if (of_event->second.empty()) m_pages.erase(of_event);
}

// Records the window's current page and removes every listener its earlier pages left behind.
// m_page_count drops by exactly the number erased, and events left empty are erased.
void EventRegistry::page_committed(std::string_view label, std::uint64_t current_page) {
    std::lock_guard lock(m_mutex);
    m_current_page.insert_or_assign(std::string(label), current_page);
    for (auto of_event = m_pages.begin(); of_event != m_pages.end();) {
        m_page_count -= std::erase_if(of_event->second, [&](const auto& entry) {
            return entry.second.page.label == label && entry.second.page.page_id != current_page;
        });
        of_event = of_event->second.empty() ? m_pages.erase(of_event) : std::next(of_event);
    }
}

// Decides whether a close request is held. Only listeners allowed to destroy count, and only when
// registered by that window for a labelled target with the same label. Any or App targets never
// hold a close.
bool EventRegistry::page_listens_on_window(std::string_view label, std::string_view event) const {
    std::lock_guard lock(m_mutex);
    const auto of_event = m_pages.find(event);
    if (of_event == m_pages.end()) return false;
    return std::any_of(of_event->second.begin(), of_event->second.end(), [&](const auto& entry) {
        const auto& l = entry.second;
        return l.may_destroy && l.page.label == label && labelled(l.target.kind) && l.target.label == label;
    });
}

// Native listeners always get a Window target with the given label. Each gets its own strand, so
// its calls run one at a time. The handler is held by shared_ptr, so a delivery already routed
// keeps it alive after unlisten_native.
ListenerId EventRegistry::listen_native(std::string label, std::string event, NativeHandler handler,
                                        Executor executor) {
    std::lock_guard lock(m_mutex);
    const auto id = ++m_next_native;
    m_natives.emplace(id, NativeListener{std::move(event), EventTarget{Kind::Window, std::move(label)},
                                         std::make_shared<const NativeHandler>(std::move(handler)),
                                         boost::asio::make_strand(std::move(executor))});
    return id;
}

void EventRegistry::unlisten_native(ListenerId id) {
    std::lock_guard lock(m_mutex);
    m_natives.erase(id);
}

EventRegistry::Deliveries EventRegistry::route(std::string_view event, const EventTarget& target,
                                               const std::optional<std::string>& payload_json) const {
    Deliveries out;
    // Event names are checked before they get here (letters, digits, - / : _), so the
    // name needs no escaping; the payload is JSON text already.
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> handlers;  // per page: (handler, event id)
    std::lock_guard lock(m_mutex);
    if (const auto of_event = m_pages.find(event); of_event != m_pages.end()) {
        for (const auto& [event_id, l] : of_event->second) {
            if (!target_matches(l.target, target)) continue;
            const auto page = std::find_if(out.pages.begin(), out.pages.end(),
                                           [&](const PageDelivery& d) { return d.page == l.page; });
            if (page == out.pages.end()) {
                out.pages.push_back({l.page, {}});
                handlers.emplace_back();
                handlers.back().emplace_back(l.handler, event_id);
            } else {
                handlers[std::size_t(page - out.pages.begin())].emplace_back(l.handler, event_id);
            }
        }
    }
    for (std::size_t i = 0; i < out.pages.size(); ++i) {
        std::string& frame = out.pages[i].frame;
        // For event "save", handlers (3,7) and (4,9) in one page and payload {"a":1}, the frame is
        // {"event":"save","to":[[3,7],[4,9]],"payload":{"a":1}}.
        frame = fmt::format("{{\"event\":\"{}\",\"to\":[", event);
        for (std::size_t k = 0; k < handlers[i].size(); ++k)
            fmt::format_to(std::back_inserter(frame), "{}[{},{}]", k ? "," : "", handlers[i][k].first,
                           handlers[i][k].second);
        frame += ']';
        // Pages get no payload key when none was emitted, while native listeners get the text
        // "null" instead.
        if (payload_json) {
            frame += ",\"payload\":";
            frame += *payload_json;
        }
        frame += '}';
    }
    // Natives match on the exact event name and the target, with one delivery per listener.
    for (const auto& [id, l] : m_natives) {
        if (l.event != event || !target_matches(l.target, target)) continue;
        out.natives.push_back({l.handler, l.strand, payload_json ? *payload_json : std::string("null")});
    }
    return out;
}

std::size_t EventRegistry::page_listener_count() const {
    std::lock_guard lock(m_mutex);
    return m_page_count;
}

void EventRegistry::clear() {
    // Swapping under the lock empties the registry at once. The taken listeners die with this
    // local map at scope end, after the lock is released.
    decltype(m_natives) natives;
    {
        std::lock_guard lock(m_mutex);
        m_pages.clear();
        m_page_count = 0;
        natives.swap(m_natives);
    }
    // Handlers are destroyed outside the lock: what they hold may emit or unlisten.
}

}  // namespace shell::detail

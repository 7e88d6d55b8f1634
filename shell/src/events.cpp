#include "events.hpp"

#include "core.hpp"

#include <algorithm>

namespace shell::detail {

namespace {
using Kind = EventTarget::Kind;

bool labelled(Kind k) { return k != Kind::Any && k != Kind::App; }
}  // namespace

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
    const bool ok = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' ||
               c == '/' || c == ':' || c == '_';
    });
    if (ok) return {};
    return std::unexpected(
        std::string("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
}

std::uint32_t EventRegistry::listen_page(std::string label, std::uint64_t page_id, std::string event,
                                         EventTarget target, std::uint32_t handler) {
    std::lock_guard lock(m_mutex);
    // Ids start at 1 and skip 0 on wrap-around, so 0 never names a listener.
    if (++m_next_event_id == 0) ++m_next_event_id;
    const auto id = m_next_event_id;
    m_pages.push_back({std::move(label), page_id, std::move(event), std::move(target), handler, id});
    return id;
}

void EventRegistry::unlisten_page(std::string_view label, std::string_view event, std::uint32_t event_id) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_pages, [&](const PageListener& l) {
        return l.event_id == event_id && l.event == event && l.label == label;
    });
}

void EventRegistry::drop_stale_pages(std::string_view label, std::uint64_t current_page) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_pages, [&](const PageListener& l) { return l.label == label && l.page_id != current_page; });
}

ListenerId EventRegistry::listen_native(std::string label, std::string event, NativeHandler handler,
                                        Executor executor) {
    std::lock_guard lock(m_mutex);
    const auto id = ++m_next_native;
    m_natives.push_back({id, std::move(event), EventTarget{Kind::Window, std::move(label)},
                         std::make_shared<const NativeHandler>(std::move(handler)),
                         boost::asio::make_strand(std::move(executor))});
    return id;
}

void EventRegistry::unlisten_native(ListenerId id) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_natives, [&](const NativeListener& l) { return l.id == id; });
}

EventRegistry::Deliveries EventRegistry::route(std::string_view event, const EventTarget& target,
                                               const std::optional<nlohmann::ordered_json>& payload) const {
    Deliveries out;
    std::string payload_json;
    bool dumped = false;
    std::lock_guard lock(m_mutex);
    for (const auto& l : m_pages) {
        if (l.event != event || !target_matches(l.target, target)) continue;
        nlohmann::ordered_json frame = {{"event", l.event}, {"id", l.event_id}};
        // An absent payload stays absent, as the page emitted it.
        if (payload) frame["payload"] = *payload;
        out.pages.push_back({l.label, l.page_id, l.handler, std::move(frame)});
    }
    for (const auto& l : m_natives) {
        if (l.event != event || !target_matches(l.target, target)) continue;
        if (!dumped) {
            payload_json = payload ? json_text(*payload) : std::string("null");
            dumped = true;
        }
        out.natives.push_back({l.handler, l.strand, payload_json});
    }
    return out;
}

std::size_t EventRegistry::page_listener_count() const {
    std::lock_guard lock(m_mutex);
    return m_pages.size();
}

void EventRegistry::clear() {
    decltype(m_natives) natives;
    {
        std::lock_guard lock(m_mutex);
        m_pages.clear();
        natives.swap(m_natives);
    }
    // Handlers are destroyed outside the lock: what they hold may emit or unlisten.
}

}  // namespace shell::detail

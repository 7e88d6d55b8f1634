// The event registry: page and native listeners, event-target matching and
// event-name validation. Pure code (no window system); any thread, internally locked.
#pragma once

#include "shell/runtime.hpp"
#include "shell/window.hpp"

#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace shell::detail {

struct EventTarget {
    enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
    Kind kind = Kind::Any;
    std::string label;
    friend bool operator==(const EventTarget&, const EventTarget&) = default;
};

// Reads the page's target object ({kind, label?}); a plain string is an AnyLabel target.
std::expected<EventTarget, std::string> parse_event_target(const nlohmann::json& value);

// True if a listener registered with `listener` receives an event emitted to `emitted`.
bool target_matches(const EventTarget& listener, const EventTarget& emitted);

// Empty if `name` is a valid event name, else the error text the page receives.
std::expected<void, std::string> check_event_name(std::string_view name);

// One delivery to a page: runCallback(handler, {event, id, payload}) in window `label`,
// provided the window still shows page `page_id`.
struct PageDelivery {
    std::string label;
    std::uint64_t page_id = 0;
    std::uint32_t handler = 0;
    nlohmann::ordered_json frame;
};

// One call of a native handler, to run on the listener's strand.
struct NativeDelivery {
    std::shared_ptr<const NativeHandler> handler;
    boost::asio::strand<Executor> strand;
    std::string payload_json;
};

class EventRegistry {
public:
    // Page listener (plugin:event|listen). Returns the listener's event id.
    std::uint32_t listen_page(std::string label, std::uint64_t page_id, std::string event,
                              EventTarget target, std::uint32_t handler);
    // Removes the page listener `event_id` of `event` in window `label` (no-op if absent).
    void unlisten_page(std::string_view label, std::string_view event, std::uint32_t event_id);
    // Drops every page listener of `label` registered by a page other than `current_page`.
    void drop_stale_pages(std::string_view label, std::uint64_t current_page);

    // Native listener on window `label`: hears events emitted to that window or to all.
    ListenerId listen_native(std::string label, std::string event, NativeHandler handler,
                             Executor executor);
    void unlisten_native(ListenerId id);

    // The deliveries an emission produces. The payload is absent (nullopt) when the page
    // emitted none; native handlers then get "null".
    struct Deliveries {
        std::vector<PageDelivery> pages;
        std::vector<NativeDelivery> natives;
    };
    Deliveries route(std::string_view event, const EventTarget& target,
                     const std::optional<nlohmann::ordered_json>& payload) const;

    std::size_t page_listener_count() const;

    // Drops every listener (shutdown: native handlers may hold handles to the application).
    void clear();

private:
    struct PageListener {
        std::string label;
        std::uint64_t page_id;
        std::string event;
        EventTarget target;
        std::uint32_t handler;
        std::uint32_t event_id;
    };
    struct NativeListener {
        ListenerId id;
        std::string event;
        EventTarget target;
        std::shared_ptr<const NativeHandler> handler;
        boost::asio::strand<Executor> strand;
    };

    mutable std::mutex m_mutex;
    std::uint32_t m_next_event_id = 0;
    ListenerId m_next_native = 0;
    std::vector<PageListener> m_pages;
    std::vector<NativeListener> m_natives;
};

}  // namespace shell::detail

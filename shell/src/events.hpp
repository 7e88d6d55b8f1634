// The event registry: page and native listeners, event-target matching and
// event-name validation. Pure code (no window system); any thread, internally locked.
#pragma once

#include "shell/runtime.hpp"
#include "shell/window.hpp"

#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// One document shown in a window: the window's label, which load of its view
// (page_id, counted natively) and the nonce the document chose when it started.
// The page drops a delivery whose nonce is not its own, so nothing meant for an
// old document reaches the next one even when a navigation overtakes it.
struct PageAddress {
    std::string label;
    std::uint64_t page_id = 0;
    std::uint64_t nonce = 0;
    friend bool operator==(const PageAddress&, const PageAddress&) = default;
};

// One emission to one page: every handler of that page it reaches, in one frame
// {"event", "to": [[handler, eventId], ...], "payload"?} (JSON text).
struct PageDelivery {
    PageAddress page;
    std::string frame;
};

// One call of a native handler, to run on the listener's strand.
struct NativeDelivery {
    std::shared_ptr<const NativeHandler> handler;
    boost::asio::strand<Executor> strand;
    std::string payload_json;
};

class EventRegistry {
public:
    // Page listener (plugin:event|listen). Returns the listener's event id; a listener
    // of a page its window no longer shows is not kept (it could never hear anything).
    // `may_destroy`: the page may destroy its window, so its close-request listener
    // decides the close (see page_listens_on_window).
    std::uint32_t listen_page(PageAddress page, std::string event, EventTarget target, std::uint32_t handler,
                              bool may_destroy = true);
    // Removes the page listener `event_id` of `event` in window `label` (no-op if absent).
    void unlisten_page(std::string_view label, std::string_view event, std::uint32_t event_id);
    // Window `label` now shows load `current_page` (0: the window is gone): listeners of
    // every other load are dropped, and later listens from them are not kept.
    void page_committed(std::string_view label, std::uint64_t current_page);
    // True if the current page of `label` listens to `event` on that window by name and
    // may destroy the window (a close held for a page that cannot finish it would leave
    // the window stuck open).
    bool page_listens_on_window(std::string_view label, std::string_view event) const;

    // Native listener on window `label`: hears events emitted to that window or to all.
    ListenerId listen_native(std::string label, std::string event, NativeHandler handler,
                             Executor executor);
    void unlisten_native(ListenerId id);

    // The deliveries an emission produces. `payload_json` is absent when the page
    // emitted none: page frames then have no payload and native handlers get "null".
    struct Deliveries {
        std::vector<PageDelivery> pages;
        std::vector<NativeDelivery> natives;
    };
    Deliveries route(std::string_view event, const EventTarget& target,
                     const std::optional<std::string>& payload_json) const;

    std::size_t page_listener_count() const;

    // Drops every listener (shutdown: native handlers may hold handles to the application).
    void clear();

private:
    struct PageListener {
        PageAddress page;
        EventTarget target;
        std::uint32_t handler;
        bool may_destroy = true;
    };
    struct NativeListener {
        std::string event;
        EventTarget target;
        std::shared_ptr<const NativeHandler> handler;
        boost::asio::strand<Executor> strand;
    };

    mutable std::mutex m_mutex;
    std::uint32_t m_next_event_id = 0;
    ListenerId m_next_native = 0;
    // event name -> event id -> listener: unlisten is a lookup, an emission reads
    // only the listeners of its own event, in the order they were registered.
    std::map<std::string, std::map<std::uint32_t, PageListener>, std::less<>> m_pages;
    std::size_t m_page_count = 0;
    std::map<std::string, std::uint64_t, std::less<>> m_current_page;  // label -> page_id
    std::map<ListenerId, NativeListener> m_natives;
};

}  // namespace shell::detail

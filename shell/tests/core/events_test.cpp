// Event targets, event names, and the event module end to end over the fake front
// end: page listeners get {event, id, payload}; native listeners get the payload text.
#include "harness.hpp"

#include "events.hpp"

#include <gtest/gtest.h>

#include <future>

namespace {

using nlohmann::json;
using shell::detail::EventTarget;
using Kind = shell::detail::EventTarget::Kind;
using shell_test::TestApp;

// An Any on either side matches everything. App matches only App. AnyLabel matches any kind with
// the same label, in either role. Window and Webview with the same label do not match each other,
// while WebviewWindow matches a Window of the same label both ways. A different label never
// matches.
TEST(EventTarget, MatchingTable) {
    const EventTarget any{Kind::Any, ""}, app{Kind::App, ""}, any_main{Kind::AnyLabel, "main"},
        win_main{Kind::Window, "main"}, wv_main{Kind::Webview, "main"}, wvw_main{Kind::WebviewWindow, "main"},
        win_other{Kind::Window, "other"}, any_other{Kind::AnyLabel, "other"};
    struct Case {
        EventTarget listener, emitted;
        bool match;
    } cases[] = {
        {any, win_other, true},       {any, app, true},           {win_main, any, true},
        {app, app, true},             {app, win_main, false},     {win_main, app, false},
        {win_main, win_main, true},   {win_main, win_other, false}, {win_main, any_main, true},
        {any_main, win_main, true},   {any_main, wv_main, true},  {any_main, any_other, false},
        {win_main, wv_main, false},   {wv_main, win_main, false}, {wvw_main, win_main, true},
        {win_main, wvw_main, true},   {wvw_main, win_other, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::detail::target_matches(c.listener, c.emitted), c.match)
            << int(c.listener.kind) << c.listener.label << " <- " << int(c.emitted.kind) << c.emitted.label;
}

// An object with `kind` (and `label` for labelled kinds) parses to that target, and a plain string
// becomes AnyLabel. A labelled kind without a label, an unknown kind or a non-string, non-object
// value fails.
TEST(EventTarget, ParsesThePageForms) {
    EXPECT_EQ(shell::detail::parse_event_target(json{{"kind", "Any"}}).value(), (EventTarget{Kind::Any, ""}));
    EXPECT_EQ(shell::detail::parse_event_target("main").value(), (EventTarget{Kind::AnyLabel, "main"}));
    EXPECT_EQ(shell::detail::parse_event_target(json{{"kind", "WebviewWindow"}, {"label", "w"}}).value(),
              (EventTarget{Kind::WebviewWindow, "w"}));
    EXPECT_FALSE(shell::detail::parse_event_target(json{{"kind", "Window"}}));
    EXPECT_FALSE(shell::detail::parse_event_target(json{{"kind", "Planet"}, {"label", "x"}}));
    EXPECT_FALSE(shell::detail::parse_event_target(7));
}

// Letters, digits, `-`, `/`, `:` and `_` are allowed. An empty name, spaces, dots, other
// punctuation and non-ASCII bytes all give one fixed message.
TEST(EventName, Validation) {
    for (const char* good : {"window-to-tauri", "tauri://close-requested", "a_b/c:d-9", "X"})
        EXPECT_TRUE(shell::detail::check_event_name(good)) << good;
    for (const char* bad : {"", "has space", "dot.ted", "emoji\xf0\x9f\x98\x80", "semi;colon", "a|b"}) {
        const auto r = shell::detail::check_event_name(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    }
}

TEST(Events, PageListenEmitUnlisten) {
    TestApp t({}, shell_test::allowing_context());
    // listen answers with the event id used later for unlisten. `handler` becomes the frame id the
    // page's script receives, and a call with no window argument comes from `main`.
    auto listen = t.call("plugin:event|listen", {{"event", "ev"}, {"target", {{"kind", "Any"}}}, {"handler", 77}});
    ASSERT_TRUE(listen->ok()) << listen->value();
    const auto event_id = listen->value().get<std::uint32_t>();

    ASSERT_TRUE(t.handle().emit("ev", nlohmann::ordered_json{{"z", 1}, {"a", 2}}));
    auto page_emit = t.call("plugin:event|emit", {{"event", "ev"}});  // no payload
    ASSERT_TRUE(page_emit->ok());
    t.frontend->drain();
    auto frames = t.frontend->take_frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].label, "main");
    EXPECT_EQ(frames[0].id, 77u);
    // A native emit and a page emit both reach the page listener, each as {event, id, payload}.
    EXPECT_EQ(frames[0].value, (json{{"event", "ev"}, {"id", event_id}, {"payload", {{"z", 1}, {"a", 2}}}}));
    // The page emit had no payload, so its frame has no `payload` key rather than a null one.
    EXPECT_FALSE(frames[1].value.contains("payload")) << "an absent payload stays absent";

    auto unlisten = t.call("plugin:event|unlisten", {{"event", "ev"}, {"eventId", event_id}});
    ASSERT_TRUE(unlisten->ok());
    ASSERT_TRUE(t.handle().emit("ev", 1));
    t.frontend->drain();
    // After unlisten by event id, the same event reaches no page.
    EXPECT_TRUE(t.frontend->take_frames().empty());
}

TEST(Events, CommandArgumentErrors) {
    TestApp t({}, shell_test::allowing_context());
    const std::string name_error = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
    struct Case {
        std::string command;
        json args;
        std::string error_prefix;
    } cases[] = {
        {"plugin:event|listen", {{"event", "a b"}, {"handler", 1}}, name_error},
        {"plugin:event|listen", {{"event", "ok"}}, "invalid args `handler` for command `plugin:event|listen`"},
        {"plugin:event|listen", {{"event", "ok"}, {"handler", 1}, {"target", {{"kind", "Nope"}}}},
         "invalid args `target` for command `plugin:event|listen`"},
        {"plugin:event|emit", {{"event", "a b"}}, name_error},
        {"plugin:event|emit", json::object(), "invalid args `event` for command `plugin:event|emit`"},
        {"plugin:event|emit_to", {{"event", "ok"}, {"target", 5}}, "invalid args `target`"},
        {"plugin:event|unlisten", {{"event", "ok"}, {"eventId", "x"}}, "invalid args `eventId`"},
    };
    // Every bad argument is refused exactly once, with text starting with the name rule or with
    // `invalid args` naming the key. A bad name is reported before other checks.
    for (const auto& c : cases) {
        auto rec = t.call(c.command, c.args);
        ASSERT_EQ(rec->count(), 1u);
        EXPECT_FALSE(rec->ok()) << c.command << c.args;
        EXPECT_TRUE(rec->value().get<std::string>().starts_with(c.error_prefix)) << rec->value();
    }
}

TEST(Events, EmitToReachesMatchingPageListenersOnly) {
    TestApp t({}, shell_test::allowing_context());
    // l1 listens on Window main from `main`, l2 on App from window `second`, and l3 on another
    // event.
    auto l1 = t.call("plugin:event|listen", {{"event", "e"}, {"target", {{"kind", "Window"}, {"label", "main"}}}, {"handler", 1}});
    auto l2 = t.call("plugin:event|listen", {{"event", "e"}, {"target", {{"kind", "App"}}}, {"handler", 2}}, "second");
    auto l3 = t.call("plugin:event|listen", {{"event", "other"}, {"handler", 3}});
    ASSERT_TRUE(l1->ok() && l2->ok() && l3->ok());
    ASSERT_TRUE(t.call("plugin:event|emit_to", {{"event", "e"}, {"target", "main"}, {"payload", 1}})->ok());
    ASSERT_TRUE(t.call("plugin:event|emit_to", {{"event", "e"}, {"target", {{"kind", "App"}}}, {"payload", 2}})->ok());
    ASSERT_TRUE(t.call("plugin:event|emit", {{"event", "e"}, {"payload", 3}})->ok());
    t.frontend->drain();
    std::vector<std::pair<std::uint32_t, int>> got;
    for (const auto& f : t.frontend->take_frames()) got.emplace_back(f.id, f.value["payload"].get<int>());
    // emit_to "main" (AnyLabel main) reaches only l1, and the App target reaches only l2. A plain
    // emit reaches both, in registration order, while l3 is never called.
    EXPECT_EQ(got, (std::vector<std::pair<std::uint32_t, int>>{{1, 1}, {2, 2}, {1, 3}, {2, 3}}));
}

// A native window listener receives the payload as JSON text, on a thread other than the test
// thread. emit_to another label does not reach it.
TEST(Events, NativeListenerGetsPayloadTextOnARuntimeThread) {
    TestApp t({}, shell_test::allowing_context());
    t.frontend->create_window(shell::WindowConfig{.label = "main"});
    auto window = t.handle().get_window("main");
    ASSERT_TRUE(window);
    std::promise<std::pair<std::string, std::thread::id>> got;
    std::atomic<int> calls{0};
    const auto id = window->listen("window-to-tauri", [&](const std::string& payload) {
        // Only the first call sets the promise. `calls` keeps counting, so a delivery after
        // unlisten would show up.
        if (calls++ == 0) got.set_value({payload, std::this_thread::get_id()});
    });
    // The page emits to its own window ("main"); another window's event does not arrive.
    ASSERT_TRUE(t.call("plugin:event|emit_to", {{"event", "window-to-tauri"}, {"target", "other"}, {"payload", 0}})->ok());
    ASSERT_TRUE(t.call("plugin:event|emit", {{"event", "window-to-tauri"}, {"payload", {{"type", "offer"}, {"sdp", "v=0"}}}})->ok());
    auto fut = got.get_future();
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto [text, thread] = fut.get();
    EXPECT_EQ(json::parse(text), (json{{"type", "offer"}, {"sdp", "v=0"}}));
    EXPECT_NE(thread, std::this_thread::get_id());

    window->unlisten(id);
    ASSERT_TRUE(t.handle().emit("window-to-tauri", 1));
    // Gives a late delivery time to arrive before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(calls.load(), 1);
}

TEST(Events, ListenersOfAnOldPageAreDroppedAndCannotComeBack) {
    TestApp t({}, shell_test::allowing_context());
    // The fifth CallOrigin field is the page's nonce, and the fourth its page id.
    const shell::CallOrigin old_page{"main", "main", "http://a.test/", 1, 111};
    const shell::CallOrigin new_page{"main", "main", "http://b.test/", 2, 222};
    ASSERT_TRUE(t.call_from(old_page, "plugin:event|listen", {{"event", "ev"}, {"handler", 5}})->ok());
    // Committing page 2 in `main` drops every listener page 1 held there.
    t.core().page_committed("main", 2);  // the window navigated
    EXPECT_EQ(t.core().events().page_listener_count(), 0u);
    // A listen the old page sent before it left, dispatched only now, is not kept.
    ASSERT_TRUE(t.call_from(old_page, "plugin:event|listen", {{"event", "ev"}, {"handler", 6}})->ok());
    ASSERT_TRUE(t.call_from(new_page, "plugin:event|listen", {{"event", "ev"}, {"handler", 7}})->ok());
    EXPECT_EQ(t.core().events().page_listener_count(), 1u);
    ASSERT_TRUE(t.handle().emit("ev", 1));
    t.frontend->drain();
    auto frames = t.frontend->take_frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, 7u);
    EXPECT_EQ(frames[0].page_id, 2u);
    // The one frame goes to page 2's listener with that page's id and nonce.
    EXPECT_EQ(frames[0].nonce, 222u) << "the delivery carries the document's nonce";
}

// All listeners of one page on an event are served by one script call carrying one frame per
// listener. Frames keep registration order and carry each listener's event id. Unlisten only
// removes a listener registered by the calling window.
TEST(Events, OneDeliveryPerPageAndUnlistenByIdInItsOwnWindow) {
    TestApp t({}, shell_test::allowing_context());
    const shell::CallOrigin main_page{"main", "main", "http://a.test/", 1, 1};
    const shell::CallOrigin other_page{"other", "other", "http://a.test/", 1, 2};
    std::vector<std::uint32_t> ids;
    for (std::uint32_t handler = 1; handler <= 50; ++handler)
        ids.push_back(t.call_from(main_page, "plugin:event|listen", {{"event", "ev"}, {"handler", handler}})->value());
    ASSERT_TRUE(t.call_from(other_page, "plugin:event|listen", {{"event", "ev"}, {"handler", 99}})->ok());
    ASSERT_TRUE(t.handle().emit("ev", "p"));
    t.frontend->drain();
    // 50 listeners on main plus one on other give two script calls but 51 frames.
    EXPECT_EQ(t.frontend->event_calls, 2) << "one script call per page, not per handler";
    auto frames = t.frontend->take_frames();
    ASSERT_EQ(frames.size(), 51u);
    for (std::size_t k = 0; k < 50; ++k) {  // in registration order, each with its own event id
        EXPECT_EQ(frames[k].id, k + 1);
        EXPECT_EQ(frames[k].value, (json{{"event", "ev"}, {"id", ids[k]}, {"payload", "p"}}));
    }
    // Another window cannot remove main's listener; main can, by id.
    ASSERT_TRUE(t.call_from(other_page, "plugin:event|unlisten", {{"event", "ev"}, {"eventId", ids[0]}})->ok());
    EXPECT_EQ(t.core().events().page_listener_count(), 51u);
    for (auto id : ids) ASSERT_TRUE(t.call_from(main_page, "plugin:event|unlisten", {{"event", "ev"}, {"eventId", id}})->ok());
    EXPECT_EQ(t.core().events().page_listener_count(), 1u);
}

TEST(WindowEvents, BecomeTauriEventsAndAPageListenerHoldsTheClose) {
    TestApp t({}, shell_test::allowing_context());
    t.frontend->create_window(shell::WindowConfig{.label = "main"});
    auto window = t.handle().get_window("main");
    std::mutex mutex;
    std::vector<std::string> heard;
    for (const char* name : {"tauri://resize", "tauri://move", "tauri://close-requested", "tauri://theme-changed"})
        window->listen(name, [&, name](const std::string& payload) {
            std::lock_guard lock(mutex);
            heard.push_back(std::string(name) + " " + payload);
        });
    using Kind = shell::detail::WindowEvent::Kind;
    // The braces fill kind, x, y, width, height and the theme flag, in that order.
    EXPECT_FALSE(t.core().window_event("main", {Kind::Resized, 0, 0, 640, 480}));
    EXPECT_FALSE(t.core().window_event("main", {Kind::Moved, -5, 7}));
    EXPECT_FALSE(t.core().window_event("main", {Kind::ThemeChanged, 0, 0, 0, 0, true}));
    EXPECT_FALSE(t.core().window_event("main", {Kind::CloseRequested})) << "nobody on the page decides";
    // A page listener on another window, or on every target, does not hold main's close.
    const shell::CallOrigin page{"main", "main", "http://a.test/", 1, 1};
    // With no target, this listener does not hold main's close; only one that names main's own
    // window does.
    ASSERT_TRUE(t.call_from(page, "plugin:event|listen", {{"event", "tauri://close-requested"}, {"handler", 1}})->ok());
    ASSERT_TRUE(t.call_from(page, "plugin:event|listen",
                            {{"event", "tauri://close-requested"}, {"handler", 2}, {"target", {{"kind", "Window"}, {"label", "x"}}}})->ok());
    EXPECT_FALSE(t.core().window_event("main", {Kind::CloseRequested}));
    ASSERT_TRUE(t.call_from(page, "plugin:event|listen",
                            {{"event", "tauri://close-requested"}, {"handler", 3}, {"target", {{"kind", "Window"}, {"label", "main"}}}})->ok());
    // Handler 3 targets Window `main`, so the close is now held.
    EXPECT_TRUE(t.core().window_event("main", {Kind::CloseRequested}));
    // Native listeners run on runtime threads, so this polls for up to 5 seconds (500 times 10 ms)
    // until all six deliveries arrive.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(mutex);
            if (heard.size() >= 6) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mutex);
    // Delivery order across threads is not fixed, so the list is sorted before comparing.
    // close-requested was heard once for each of its three window events.
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{
                         "tauri://close-requested null", "tauri://close-requested null", "tauri://close-requested null",
                         "tauri://move {\"x\":-5,\"y\":7}", "tauri://resize {\"width\":640,\"height\":480}",
                         "tauri://theme-changed \"dark\""}));
}

// Lets every plug-in call through but the window's destroy.
struct NoDestroy final : shell::Acl {
    // Refuses only `plugin:window|destroy` and lets every other plug-in key through.
    std::expected<void, std::string> check(std::string_view key, const shell::CallOrigin&) const override {
        if (key == "plugin:window|destroy") return std::unexpected(std::string("refused"));
        return {};
    }
};

TEST(WindowEvents, APageThatMayNotDestroyItsWindowDoesNotHoldTheClose) {
    shell::Context context;
    context.acl = std::make_shared<NoDestroy>();
    TestApp t({}, std::move(context));
    t.frontend->create_window(shell::WindowConfig{.label = "main"});
    const shell::CallOrigin page{"main", "main", "http://a.test/", 1, 1};
    ASSERT_TRUE(t.call_from(page, "plugin:event|listen",
                            {{"event", "tauri://close-requested"}, {"handler", 1}, {"target", {{"kind", "Window"}, {"label", "main"}}}})->ok());
    using WindowKind = shell::detail::WindowEvent::Kind;
    // A page that may not call destroy does not hold the close, even with a listener targeting
    // `main`.
    EXPECT_FALSE(t.core().window_event("main", {WindowKind::CloseRequested}))
        << "the page could never finish the close it holds";
}

}  // namespace

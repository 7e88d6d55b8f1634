// Navigation of window "main" with a call, a listener and a channel of the old page
// in flight: later calls report the new page's URL, and nothing meant for the old
// page (a reply, an event, a channel frame) reaches the new one. Same origin, another
// origin (another port), and a redirect to another origin.
#include "ui_support.hpp"

#include "core.hpp"

#include <test_support/http_server.hpp>

#include <atomic>

namespace {

using namespace ui_test;

// Leaves with a slow call and a listen in flight, its channel streaming and ticks
// arriving, and tells the next page its callback ids through the query.
constexpr const char* first_page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>first</title></head><body><script>
const internals = window.__TAURI_INTERNALS__;
const invoke = internals.invoke;
window.addEventListener('load', async () => {
  const me = await invoke('whoami');
  await invoke('report', { name: 'first', url: me.url, href: location.href });
  let ticks = 0, frames = 0;
  const tick = internals.transformCallback(() => ticks++);
  const chan = internals.transformCallback(() => frames++);
  await invoke('plugin:event|listen', { event: 'tick', target: { kind: 'Any' }, handler: tick });
  await invoke('stream', { onEvent: '__CHANNEL__:' + chan, count: 400, everyMs: 5 });
  while (ticks < 3 || frames < 3) await new Promise((r) => setTimeout(r, 5));
  invoke('delayed_echo', { delayMs: 300, value: 'old' });
  invoke('plugin:event|listen', { event: 'tick', target: { kind: 'Any' }, handler: tick });
  const next = new URL(new URLSearchParams(location.search).get('next'));
  next.searchParams.set('ids', tick + ',' + chan);
  location.href = next.href;
});
</script></body></html>)HTML";

// Catches anything addressed to the old page's callback ids from its first script on.
constexpr const char* second_page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>second</title><script>
const internals = window.__TAURI_INTERNALS__;
const stale = [];
for (const id of new URLSearchParams(location.search).get('ids').split(',').map(Number))
  internals.callbacks.set(id, { cb: (d) => stale.push(d), once: false });
window.addEventListener('load', async () => {
  const invoke = internals.invoke;
  const me = await invoke('whoami');
  let ticks = 0;
  await invoke('plugin:event|listen',
               { event: 'tick', target: { kind: 'Any' }, handler: internals.transformCallback(() => ticks++) });
  const listeners = await invoke('listener_count');
  const slow = await Promise.all([1, 2, 3].map((i) => invoke('delayed_echo', { delayMs: 400, value: 'new' + i })));
  await new Promise((r) => setTimeout(r, 600));  // the old page's channel and ticks keep coming meanwhile
  await invoke('report', { name: 'second', url: me.url, href: location.href, stale, ticks, slow, listeners });
  await invoke('finish');
});
</script></head><body>second</body></html>)HTML";

// Emits "tick" to every listener every 3 ms until the flag is set; a failed emit is ignored, so
// ticks keep coming while the page navigates. The flag is shared, so it stays alive as long as the
// coroutine holds it.
shell::Task<void> tick(shell::AppHandle app, std::shared_ptr<std::atomic<bool>> stop) {
    while (!stop->load()) {
        (void)app.emit("tick", 1);
        co_await sleep_for(3ms);
    }
}

// SameOrigin and OtherOrigin navigate straight to the second page on server a or b; Redirect asks
// a, which answers 302 to b.
enum class Hop { SameOrigin, OtherOrigin, Redirect };

class Navigation : public ::testing::TestWithParam<Hop> {};

TEST_P(Navigation, LaterCallsReportTheNewPageAndNothingOfTheOldOneArrives) {
    // Both servers serve both pages, so each hop can land on either port; two ports on one host
    // make two origins.
    test_support::HttpServer a, b;
    for (auto* server : {&a, &b}) {
        server->handle("/first.html", [](const test_support::Request&) { return html_page(first_page); });
        server->handle("/second.html", [](const test_support::Request&) { return html_page(second_page); });
    }
    // The query, which carries the old page's callback ids, is copied onto the Location so the
    // redirect still delivers them; b is captured by reference and outlives the run.
    a.handle("/redirect", [&b](const test_support::Request& req) {
        return test_support::Response{.status = 302, .headers = {{"Location", b.url("/second.html?" + req.query)}}};
    });
    std::string next;
    // The chosen URL goes unencoded into the first page's next parameter; it has no query of its
    // own, so the first page reads it back intact.
    switch (GetParam()) {
        case Hop::SameOrigin: next = a.url("/second.html"); break;
        case Hop::OtherOrigin: next = b.url("/second.html"); break;
        case Hop::Redirect: next = a.url("/redirect"); break;
    }

    Outcome out;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    shell::Builder builder;
    builder.invoke_handler([&out](shell::Invoke& inv) {
        // Answers with the core's count of page listeners; the second page asks right after its
        // own listen, so 1 means both listens of the old page were dropped.
        if (inv.command == "listener_count")
            return inv.resolver.resolve(inv.app.core()->events().page_listener_count()), true;
        return test_commands(out, inv);
    });
    // The tick loop starts only once window "main" exists; the 60 s limit ends the run with code 2
    // if the second page never finishes.
    const int code = run_main(builder, a.url("/first.html?next=" + next), 60s,
                              [stop](shell::AppHandle app, shell::Window) {
                                  shell::spawn(app.executor(), tick(app, stop), "ticks");
                              });
    // Set after the run so the tick loop, if it resumes again, leaves at its next check.
    stop->store(true);
    ASSERT_EQ(code, 0);

    std::lock_guard lock(out.mutex);
    // Exactly one report from each page: the first before it leaves, the second after its checks.
    ASSERT_EQ(out.reports.size(), 2u);
    const auto& first = out.reports[0];
    EXPECT_EQ(first["url"], first["href"]);
    const auto& second = out.reports[1];
    // whoami answers with inv.origin.url, so a match with location.href means the shell updated
    // the caller's URL on navigation.
    EXPECT_EQ(second["url"], second["href"]) << "a call after the navigation reported the old URL";
    const std::string landed = second["href"];
    // A redirect lands on b like OtherOrigin, and the ids query must have survived every hop.
    EXPECT_TRUE(landed.starts_with((GetParam() == Hop::SameOrigin ? a : b).url("/second.html?ids=")))
        << landed;
    // The second page registered catchers under the old ids before any of its own code ran, so the
    // old delayed_echo reply, the late listen reply, ticks or channel frames would all end up in
    // stale.
    EXPECT_EQ(second["stale"], json::array()) << "something meant for the old page reached the new one";
    EXPECT_GT(second["ticks"].get<int>(), 0) << "the new page's own listener heard nothing";
    // Promise.all keeps call order, and the old page's "old" must not appear among the new page's
    // answers.
    EXPECT_EQ(second["slow"], json({"new1", "new2", "new3"}));
    EXPECT_EQ(second["listeners"], 1) << "listeners of the old page outlived it";
}

// Names the instances same_origin, other_origin and redirect; the final return only keeps every
// path of the lambda returning a string.
INSTANTIATE_TEST_SUITE_P(Hops, Navigation,
                         ::testing::Values(Hop::SameOrigin, Hop::OtherOrigin, Hop::Redirect),
                         [](const auto& param_info) {
                             switch (param_info.param) {
                                 case Hop::SameOrigin: return std::string("same_origin");
                                 case Hop::OtherOrigin: return std::string("other_origin");
                                 case Hop::Redirect: return std::string("redirect");
                             }
                             return std::string();
                         });

}  // namespace

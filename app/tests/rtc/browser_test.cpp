// Headless Chromium as the remote browser: it offers the negotiated channel
// "devicetodevice"; a page in window "main" relays the signalling through the page
// protocol ("window-to-tauri" out, "tauri-to-window" in) via mailboxes on the loopback
// server; Chromium reports what arrives on the channel. Private network namespace only.
#include "chromium.hpp"
#include "peer_setup.hpp"
#include "run.hpp"
#include "setup.hpp"
#include "task_support.hpp"

#include <tarnu/context.hpp>
#include <test_support/http_server.hpp>

#include <gtest/gtest.h>

#include <mutex>

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Runs inside the app window. It posts each "tauri-to-window" payload to /to-browser, then polls
// /to-app every 10 ms and re-emits each queued message as "window-to-tauri". Polling starts only
// after the listen call resolves, so the handler is in place before any signalling goes out. Any
// failure is posted to /log.
const char* relay_page = R"HTML(<!doctype html><html><body><p>relay</p><script>
const I = window.__TAURI_INTERNALS__;
const post = (path, v) => fetch(path, { method: "POST", body: JSON.stringify(v) });
const handler = I.transformCallback((event) => post("/to-browser", event.payload));
I.invoke("plugin:event|listen", { event: "tauri-to-window", target: { kind: "Any" }, handler })
  .then(async () => {
    for (;;) {
      const list = await (await fetch("/to-app")).json();
      for (const m of list) await I.invoke("plugin:event|emit", { event: "window-to-tauri", payload: m });
      await new Promise((r) => setTimeout(r, 10));
    }
  })
  .catch((e) => post("/log", "relay: " + e));
</script></body></html>)HTML";

// Opens the negotiated channel with the app's label and id 0, sends its offer and candidates
// addressed from "browser" to "app" in "web" mode, then polls /to-browser. Every channel message
// is posted verbatim to /result.
const char* browser_page = R"HTML(<!doctype html><html><body><p>browser</p><script>
const post = (path, v) => fetch(path, { method: "POST", body: JSON.stringify(v) });
const pc = new RTCPeerConnection();
const dc = pc.createDataChannel("devicetodevice", { negotiated: true, id: 0, ordered: true });
dc.onmessage = (e) => post("/result", e.data);
pc.onicecandidate = (e) => {
  if (e.candidate)
    post("/to-app", { type: "newIceCandidate", to: "app", from: "browser", mode: "web", candidate: e.candidate.toJSON() });
};
(async () => {
  // With media permission (fake devices) the browser lists its interfaces, loopback included.
  const media = await navigator.mediaDevices.getUserMedia({ audio: true });
  media.getTracks().forEach((t) => t.stop());
  const offer = await pc.createOffer();
  await pc.setLocalDescription(offer);
  await post("/to-app", { type: "offer", to: "app", from: "browser", mode: "web", sdp: { type: offer.type, sdp: offer.sdp } });
  // Our candidates may come before our answer: hold them until it is set.
  const early = [];
  for (;;) {
    const list = await (await fetch("/to-browser")).json();
    for (const m of list) {
      if (m.type === "answer") {
        await pc.setRemoteDescription(m.sdp);
        for (const c of early.splice(0)) await pc.addIceCandidate(c);
      } else if (m.type === "newIceCandidate") {
        if (pc.remoteDescription) await pc.addIceCandidate(m.candidate);
        else early.push(m.candidate);
      }
    }
    await new Promise((r) => setTimeout(r, 10));
  }
})().catch((e) => post("/log", "browser: " + e));
</script></body></html>)HTML";

// Messages posted to one side, taken by the other's polling.
struct Mailbox {
    // Serialises put and take, which run from separate requests of the two pages.
    std::mutex m;
    std::vector<json> items;
    void put(const std::string& body) {
        std::lock_guard l(m);
        // Parsing without exceptions stores a malformed body as a discarded value instead of
        // throwing inside the server handler.
        items.push_back(json::parse(body, nullptr, false));
    }
    std::string take() {
        std::lock_guard l(m);
        // Hands over everything queued as one JSON array and empties the box, so each message is
        // delivered once. An empty box yields "[]".
        json list = json(std::move(items));
        items.clear();
        return list.dump();
    }
};

// Passes only if a MAC report travels from the app over the data channel to Chromium, with all
// signalling relayed through the page protocol and the loopback mailboxes.
TEST(Browser, ChromiumGetsTheMacReportThroughThePageProtocol) {
    Mailbox to_app, to_browser;
    std::mutex seen_m;
    std::vector<std::string> results, logs;
    // Set once the app is built. The /result handler uses it only after a report arrives, which
    // needs the app already running.
    std::optional<shell::AppHandle> handle;
    // After what its handlers touch: it stops first.
    test_support::HttpServer portal(TARNU_TEST_PORTAL_PORT);

    // Builds a response with the given body and content type.
    auto text = [](std::string body, const char* type) {
        test_support::Response r;
        r.content_type = type;
        r.body = std::move(body);
        return r;
    };
    portal.handle("/", [&](const test_support::Request&) { return text(relay_page, "text/html; charset=utf-8"); });
    portal.handle("/browser", [&](const test_support::Request&) { return text(browser_page, "text/html; charset=utf-8"); });
    portal.handle("/to-app", [&](const test_support::Request& r) {
        if (r.method == "POST") to_app.put(r.body);
        // A POST enqueues and answers with an empty body. Any other method drains the mailbox as a
        // JSON array.
        return text(r.method == "POST" ? "" : to_app.take(), "application/json");
    });
    portal.handle("/to-browser", [&](const test_support::Request& r) {
        if (r.method == "POST") to_browser.put(r.body);
        return text(r.method == "POST" ? "" : to_browser.take(), "application/json");
    });
    portal.handle("/log", [&](const test_support::Request& r) {
        std::lock_guard l(seen_m);
        logs.push_back(r.body);
        return test_support::Response{};
    });
    portal.handle("/result", [&](const test_support::Request& r) {
        std::lock_guard l(seen_m);
        // The page posts JSON.stringify(e.data), so parsing and taking the string recovers the raw
        // channel text.
        results.push_back(json::parse(r.body, nullptr, false).get<std::string>());
        // The first report ends the app with code 0. Otherwise exit_after ends it after 30 s, and
        // the exit-code assertion below reports that no MAC report arrived.
        if (results.size() == 1) handle->exit(0);

        return test_support::Response{};
    });

    // The real product context and builder, so the window and bridge under test are the shipped
    // ones.
    auto context = tarnu::build_context();
    ASSERT_TRUE(context) << context.error();
    auto builder = tarnu::make_builder();
    // The product's window and bridge, with ICE on loopback, which libnice leaves out by default.
    builder.setup([](shell::AppHandle handle_) -> std::expected<void, std::string> {
        // Opens the main window at the fallback start URL taken from frontend_dist, then starts
        // peer connections with loopback as the only local address. If window creation fails, the
        // task returns and the run ends by timeout.
        auto task = [](shell::AppHandle app) -> shell::Task<void> {
            auto url = tarnu::fallback_start_url(app.context().config.frontend_dist);
            auto config = tarnu::main_window_config(*url);
            auto window = co_await app.create_window(std::move(config));
            if (!window) co_return;
            tarnu::start_peer_connections(app, *window, {.local_addresses = {"127.0.0.1"}});
        };
        // Spawned rather than awaited, so setup returns at once and the app starts its loop.
        shell::spawn(handle_.executor(), task(handle_), "test setup");
        return {};
    });
    auto app = builder.build(std::move(*context));
    ASSERT_TRUE(app) << app.error();
    // Stored before run so the /result handler can call exit.
    handle = app->handle();
    core_test::exit_after(app->handle(), 30s);

    // Started before the app runs. Its offer and candidates wait in /to-app until the relay page
    // starts polling.
    rtc_test::Chromium chromium(portal.url("/browser"));
    ASSERT_GT(chromium.pid, 0);
    auto ran = app->run();
    ASSERT_TRUE(ran) << ran.error();
    // The server is still alive, so take the same lock its handlers use before reading results and
    // logs.
    std::lock_guard l(seen_m);
    ASSERT_EQ(*ran, 0) << "no MAC report reached the browser; page logs: " << json(logs).dump();
    ASSERT_FALSE(results.empty());
    // The first report must be JSON object text, not a quoted string.
    EXPECT_EQ(results.front().rfind("{\"", 0), 0u);
    bool listed = false;
    for (auto& r : results) {
        auto j = json::parse(r);
        // Each report has exactly one member, either "mac" or "error".
        ASSERT_EQ(j.size(), 1u) << r;
        ASSERT_TRUE(j.contains("mac") || j.contains("error")) << r;
        // At least one report must equal this exact text.
        listed = listed || r == R"({"mac":"02:00:5e:10:00:01"})";
    }
    EXPECT_TRUE(listed) << json(results).dump();
}

}  // namespace

// Window events from a real GTK window under Xvfb: a native listener hears the
// resize, each close request and the destruction; a page that listens for the close
// request on its window (the client package's onCloseRequested) holds the close,
// may prevent it, and otherwise destroys the window itself.
#include "ui_support.hpp"

#include "core.hpp"

#include <test_support/http_server.hpp>

#include <gtk/gtk.h>

namespace {

using namespace ui_test;

const std::filesystem::path web_dir = SHELL_UI_WEB_DIR;

constexpr const char* closing_page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>closing</title></head><body><script type="module">
const { invoke } = await import('/npm/api-2.13.0/core.js');
const { getCurrentWindow } = await import('/npm/api-2.13.0/window.js');
let requests = 0;
await getCurrentWindow().onCloseRequested(async (event) => {
  if (++requests === 1) {
    event.preventDefault();
    await invoke('report', { name: 'prevented' });
    invoke('close_again');
  } else {
    await invoke('report', { name: 'closing' });
  }
});
await invoke('ready');
</script></body></html>)HTML";

// Resizes through GTK on the main thread, waits up to 500 × 10 ms, 5 s, for the native listener to
// hear a resize, then asks once to close; it closes even if no resize came, leaving the check
// below to fail.
shell::Task<void> resize_then_close(shell::AppHandle app, shell::Window window, std::function<bool()> resized) {
    auto core = app.core();
    app.post_main([core] {
        auto native = core->frontend().native_window("main");
        // The native window may already be gone, hence the check.
        if (native) gtk_window_resize(GTK_WINDOW(native.window), 640, 480);
    });
    for (int i = 0; i < 500 && !resized(); ++i) co_await sleep_for(10ms);
    auto close = window.close();
    auto closed = co_await std::move(close);
    if (!closed) ADD_FAILURE() << closed.error();
}

// The page holds the close: the first request is prevented and followed by close_again, the second
// goes through, the window is destroyed and, being the last, ends the run with 0.
TEST(WindowEvents, NativeListenerAndPageHearTheRealWindow) {
    test_support::HttpServer server;
    server.serve_directory("/npm/", web_dir / "node_modules");
    server.handle("/closing.html", [](const test_support::Request&) {
        return html_page(closing_page);
    });

    Outcome out;
    std::mutex mutex;
    std::vector<std::string> heard;
    // Read by the coroutine while the native listeners append, so it locks the same mutex.
    auto heard_resize = [&] {
        std::lock_guard lock(mutex);
        return std::any_of(heard.begin(), heard.end(), [](const std::string& h) { return h.starts_with("tauri://resize"); });
    };
    shell::Builder builder;
    builder.invoke_handler([&](shell::Invoke& inv) {
        auto window = inv.app.get_window("main");
        // ready is sent only after the page's close listener is in place, so the first close
        // request already finds it.
        if (inv.command == "ready" && window) {
            shell::spawn(inv.app.executor(), resize_then_close(inv.app, *window, heard_resize), "resize then close");
            return inv.resolver.resolve(nullptr), true;
        }
        if (inv.command == "close_again" && window) {
            shell::spawn(inv.app.executor(), [](shell::Window w) -> shell::Task<void> {
                auto close = w.close();
                (void)co_await std::move(close);
            }(*window), "close again");
            return inv.resolver.resolve(nullptr), true;
        }
        return test_commands(out, inv);
    });
    // The native listeners are registered as soon as the window exists; name is captured by value,
    // heard and mutex by reference, and both outlive the run.
    const int code = run_main(builder, server.url("/closing.html"), 60s, [&](shell::AppHandle, shell::Window window) {
        for (const char* name : {"tauri://resize", "tauri://close-requested", "tauri://destroyed"})
            window.listen(name, [&, name](const std::string& payload) {
                std::lock_guard lock(mutex);
                heard.push_back(std::string(name) + " " + payload);
            });
    });
    // Closing the last window ended the application.
    EXPECT_EQ(code, 0);

    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    bool resized_to_request = false;
    for (const auto& h : heard) {
        if (h.starts_with("tauri://resize")) {
            // Each entry is the event name, a space, then the payload, so the text after the first
            // space is the size JSON.
            const auto size = json::parse(h.substr(h.find(' ') + 1));
            // Multiples are accepted so a scaled size still counts: 1280 by 960 passes with a
            // factor of 2, 640 by 400 does not.
            resized_to_request |= size["width"].get<int>() % 640 == 0 && size["height"].get<int>() % 480 == 0;
        } else {
            names.push_back(h);
        }
    }
    EXPECT_TRUE(resized_to_request) << "no resize to 640x480 heard";
    // Two close requests, the prevented one and the one that went through, then one destruction,
    // each with a null payload.
    EXPECT_EQ(names, (std::vector<std::string>{"tauri://close-requested null", "tauri://close-requested null",
                                               "tauri://destroyed null"}));
    std::lock_guard out_lock(out.mutex);
    std::vector<std::string> reports;
    for (const auto& r : out.reports) reports.push_back(r.value("name", ""));
    // The page's handler reported in request order, so the page decided both closes.
    EXPECT_EQ(reports, (std::vector<std::string>{"prevented", "closing"}))
        << "the page did not decide the close";
}

}  // namespace

// The engine's own floor for a page call, to read bench_invoke against on the same
// machine: no shell code, one web view, a script message handler with reply, and a
// page that posts sequential messages. Native stamps each arrival; the round trip is
// one arrival to the next, as in bench_invoke.
//   bench_invoke_floor [calls] [mode]
//   mode "main":    the handler answers at once on the main thread (the floor)
//   mode "thread":  the answer is made on a worker thread and handed back to the main
//                   thread, as a call whose body may not run there must be
//   mode "worlds":  as "thread", with the message carried between the page's world and
//                   an isolated world by DOM events, as the shell's bridge does
//   mode "eval":    a one-way message, answered at once on the main thread by
//                   evaluating a script in the page (no reply object)
#include <test_support/http_server.hpp>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// The page: sequential posts through whatever `send` is, then "done".
constexpr const char* page_html = R"(<!doctype html><meta charset="utf-8"><script>
window.addEventListener('load', async () => {
  const n = Number(new URLSearchParams(location.search).get('n') || 2000);
  const send = window.__floor_send;
  for (let i = 0; i < n + 200; i++) await send(JSON.stringify({ cmd: 'noop', args: { i } }));
  await send('done');
});
</script>)";

// Page world in "main" and "thread" modes: straight to the handler.
constexpr const char* direct_js = R"(
window.__floor_send = (text) => window.webkit.messageHandlers.floor.postMessage(text);
)";

// "eval" mode: one-way posts; the answers come back in order as scripts.
constexpr const char* eval_js = R"(
(() => {
  const pending = [];
  window.__floor_reply = (value) => pending.shift()(value);
  window.__floor_send = (text) => new Promise((resolve) => {
    pending.push(resolve);
    window.webkit.messageHandlers.floor.postMessage(text);
  });
})();
)";

// "worlds" mode: the page's world sends a DOM event; the isolated world posts it with
// the page's location and hands the reply back by another event.
constexpr const char* page_world_js = R"(
(() => {
  const pending = new Map(); let next = 0;
  window.addEventListener('__floor_reply', (e) => {
    const r = JSON.parse(e.detail); const p = pending.get(r.id); pending.delete(r.id); p(r.value);
  });
  window.__floor_send = (text) => new Promise((resolve) => {
    const id = ++next; pending.set(id, resolve);
    window.dispatchEvent(new CustomEvent('__floor_request', { detail: id + '\n' + text }));
  });
})();
)";
constexpr const char* isolated_world_js = R"(
(() => {
  const post = window.webkit.messageHandlers.floor.postMessage.bind(window.webkit.messageHandlers.floor);
  window.addEventListener('__floor_request', (e) => {
    const cut = e.detail.indexOf('\n'); const id = Number(e.detail.slice(0, cut));
    post(id + '\n' + location.href + e.detail.slice(cut)).then((reply) =>
      window.dispatchEvent(new CustomEvent('__floor_reply', { detail: JSON.stringify({ id, value: reply }) })));
  });
})();
)";

struct Answer {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

struct Bench {
    std::vector<clock_type::time_point> arrivals;
    std::vector<double> reply_cost;  // ms the main thread spends handing an answer over
    bool threaded = false;
    WebKitWebView* view = nullptr;
    // The worker: takes replies to make, hands them back to the main thread.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Answer> work;
    bool stop = false;
};

Bench* the_bench = nullptr;

void answer_now(WebKitScriptMessageReply* reply, JSCContext* context) {
    const auto start = clock_type::now();
    JSCValue* value = jsc_value_new_string(context, R"({"ok":true,"value":null})");
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    the_bench->reply_cost.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* bench = static_cast<Bench*>(data);
    bench->arrivals.push_back(clock_type::now());
    gchar* text = jsc_value_to_string(message);
    const bool done = std::string(text).ends_with("done");
    g_free(text);
    if (done || !bench->threaded) {
        answer_now(reply, jsc_value_get_context(message));
        if (done) gtk_main_quit();
        return TRUE;
    }
    // The worker makes the answer; the main thread hands it to the web view.
    {
        std::lock_guard lock(bench->mutex);
        bench->work.push_back(
            {webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))});
    }
    bench->wake.notify_one();
    return TRUE;
}

void on_one_way(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* bench = static_cast<Bench*>(data);
    bench->arrivals.push_back(clock_type::now());
    gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    const bool done = std::string(text).ends_with("done");
    g_free(text);
    static constexpr const char script[] = R"(window.__floor_reply('{"ok":true,"value":null}'))";
    const auto start = clock_type::now();
    webkit_web_view_evaluate_javascript(bench->view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    bench->reply_cost.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
    if (done) gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
    const std::string mode = argc > 2 ? argv[2] : "main";
    if (mode != "main" && mode != "thread" && mode != "worlds" && mode != "eval") {
        fmt::print(stderr, "mode must be main, thread, worlds or eval\n");
        return 2;
    }
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    test_support::HttpServer server;
    server.handle("/floor.html", [](const test_support::Request&) {
        return test_support::Response{.body = page_html, .content_type = "text/html; charset=utf-8"};
    });

    Bench bench;
    the_bench = &bench;
    bench.threaded = mode == "thread" || mode == "worlds";
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const char* world = mode == "worlds" ? "floor-isolated" : nullptr;
    if (mode == "eval")
        webkit_user_content_manager_register_script_message_handler(content, "floor");
    else
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", world);
    const auto add = [&](const char* source, const char* in_world) {
        WebKitUserScript* script =
            in_world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, in_world,
                                                        nullptr, nullptr)
                     : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };
    if (world) {
        add(page_world_js, nullptr);
        add(isolated_world_js, world);
    } else {
        add(mode == "eval" ? eval_js : direct_js, nullptr);
    }
    if (mode == "eval")
        g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_one_way), &bench);
    else
        g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message), &bench);

    std::jthread worker;
    if (bench.threaded) {
        worker = std::jthread([&bench] {
            std::unique_lock lock(bench.mutex);
            for (;;) {
                bench.wake.wait(lock, [&] { return bench.stop || !bench.work.empty(); });
                if (bench.stop) return;
                auto* answer = new Answer(bench.work.front());
                bench.work.pop_front();
                lock.unlock();
                g_idle_add_full(
                    G_PRIORITY_DEFAULT,
                    [](gpointer a) -> gboolean {
                        auto* made = static_cast<Answer*>(a);
                        answer_now(made->reply, made->context);
                        g_object_unref(made->context);
                        webkit_script_message_reply_unref(made->reply);
                        delete made;
                        return G_SOURCE_REMOVE;
                    },
                    answer, nullptr);
                lock.lock();
            }
        });
    }

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    bench.view = view;
    g_object_unref(content);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The shell's default window size: what the view paints each frame costs the page time.
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, server.url("/floor.html?n=" + std::to_string(calls)).c_str());
    gtk_main();
    {
        std::lock_guard lock(bench.mutex);
        bench.stop = true;
    }
    bench.wake.notify_one();
    if (worker.joinable()) worker.join();
    gtk_widget_destroy(window);

    std::vector<double> round_trip;
    for (std::size_t k = 200; k + 2 < bench.arrivals.size(); ++k)
        round_trip.push_back(std::chrono::duration<double, std::milli>(bench.arrivals[k + 1] - bench.arrivals[k]).count());
    if (round_trip.empty()) return 1;
    std::sort(round_trip.begin(), round_trip.end());
    const auto at = [&](double q) { return round_trip[std::min(round_trip.size() - 1, std::size_t(q * round_trip.size()))]; };
    std::sort(bench.reply_cost.begin(), bench.reply_cost.end());
    fmt::print("engine floor ({}) over {} calls: median {:.3f} ms, p99 {:.3f} ms; handing an answer over {:.3f} ms\n",
               mode, round_trip.size(), at(0.5), at(0.99), bench.reply_cost[bench.reply_cost.size() / 2]);
    return 0;
}

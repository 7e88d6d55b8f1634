// Runs the application with its test settings against a portal of the test's own on
// loopback: the portal serves `page` at "/", the page posts what it saw to "/report",
// and that ends the run. Test thread only (it runs the window system's loop).
#pragma once

#include "run.hpp"
#include "task_support.hpp"

#include <tarnu/context.hpp>
#include <test_support/http_server.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace core_test {

// A portal page whose script runs `calls` (statements that fill the object `r`, each
// `await call(command, args)` giving {ok, value}) and then posts `r` as its report.
inline std::string calling_page(const std::string& calls) {
    return R"HTML(<!doctype html>
<html><head><title>portal</title></head><body>
<script>
  async function call(cmd, args) {
    try { return { ok: true, value: await window.__TAURI_INTERNALS__.invoke(cmd, args) }; }
    catch (e) { return { ok: false, value: e }; }
  }
  (async function () {
    const r = {};
)HTML" + calls + R"HTML(
    fetch("/report", { method: "POST", body: JSON.stringify(r) });
  })();
</script></body></html>)HTML";
}

// The page's report, or why there is none. `builder` is the application's own unless a
// test brings one with stand-in plug-ins.
inline std::expected<nlohmann::ordered_json, std::string> run_page(test_support::HttpServer& portal, std::string page,
                                                                   std::chrono::seconds limit = std::chrono::seconds(60),
                                                                   shell::Builder builder = tarnu::make_builder()) {
    // Shared with the portal's handler, which may outlive this call.
    struct Seen {
        std::mutex mutex;
        std::optional<nlohmann::ordered_json> report;
        std::optional<shell::AppHandle> handle;
    };
    auto seen = std::make_shared<Seen>();
    portal.handle("/", [page = std::move(page)](const test_support::Request&) {
        test_support::Response r{200, page};
        r.content_type = "text/html; charset=utf-8";
        return r;
    });
    portal.handle("/report", [seen](const test_support::Request& req) {
        std::lock_guard lock(seen->mutex);
        if (!seen->report) seen->report = nlohmann::ordered_json::parse(req.body, nullptr, false);
        if (seen->handle) seen->handle->exit(0);
        return test_support::Response{};
    });

    auto context = tarnu::build_context();
    if (!context) return std::unexpected("no context: " + context.error());
    // The build's own access tables decide what the portal page may call.
    if (!context->acl) return std::unexpected(std::string("no access tables"));
    auto app = builder.build(std::move(*context));
    if (!app) return std::unexpected("no application: " + app.error());
    {
        std::lock_guard lock(seen->mutex);
        seen->handle = app->handle();
    }
    exit_after(app->handle(), limit);
    auto ran = app->run();
    std::lock_guard lock(seen->mutex);
    seen->handle.reset();  // the application ends with this call
    if (!ran) return std::unexpected("run failed: " + ran.error());
    if (*ran != 0) return std::unexpected(std::string("the page never reported"));
    if (!seen->report || !seen->report->is_object()) return std::unexpected(std::string("the report is not an object"));
    return std::move(*seen->report);
}

}  // namespace core_test
